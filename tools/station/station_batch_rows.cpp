// SPDX-License-Identifier: MIT
// The station's batch: what a request to start one holds, checked before
// anything is sent, and the journal opened for it.
#include <stdexcept>

#include "batch_csv.h"
#include "device_limits.h"
#include "row_template.h"
#include "sha256.h"
#include "station_batch.h"

namespace tavex::station {

namespace {

ApiAnswer refused(const std::string& words) { return {400, Json{{"error", words + "; nothing was sent"}}}; }

// The rows of the numbered run the request names, into rows; the words of
// why it cannot be made otherwise (the first row that cannot be written).
std::optional<std::string> numbered_rows(const BatchRequest& request, const batch::CharacterRules& rules,
                                         std::vector<batch::BatchRow>& rows) {
  batch::RowTemplate run;
  run.patterns = request.patterns;
  run.start = request.first_number.value_or(1);
  run.count = request.count;
  run.end = request.last_number;
  std::optional<batch::CivilDate> date =
      request.date.empty() ? batch::local_date_today() : batch::parse_civil_date(request.date);
  if (!date) return std::string("today's date is not known to the station: give date=YYYY-MM-DD");
  run.date = *date;
  try {
    rows = batch::expand_row_template(run, rules);
  } catch (const std::invalid_argument& error) {
    return std::string("numbered run: ") + error.what();
  }
  return std::nullopt;
}

// What identifies a numbered run: its patterns, numbers and date, the day
// resolved (a run resumed the next day with no date given is another run).
std::string run_source(const BatchRequest& request) {
  std::string source = "numbered run\n";
  for (const std::string& pattern : request.patterns) source += pattern + '\x1f';
  const auto number = [](const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("-");
  };
  source += number(request.first_number) + "," + number(request.count) + "," + number(request.last_number) + ",";
  const std::optional<batch::CivilDate> date =
      request.date.empty() ? batch::local_date_today() : batch::parse_civil_date(request.date);
  if (date) source += std::to_string(date->year) + "-" + std::to_string(date->month) + "-" + std::to_string(date->day);
  return source;
}

}  // namespace

std::optional<ApiAnswer> StationBatch::card_list_of(const std::string& card_list, const BatchRequest& request,
                                                    const batch::CharacterRules& rules,
                                                    std::vector<batch::BatchRow>& rows, Job& job) const {
  const bool numbered = request.numbered();
  if (journal_options_.shared()) {
    if (numbered || request.rows) {
      return refused("this station works the job " + journal_options_.job +
                     " of its journal: its rows are the job's, without rows= or a numbered run");
    }
    // The station's own copy of the card list when one is posted (a
    // hash-only job has no other): the journal checks it is the one loaded.
    SharedCardList shared;
    if (card_list.empty()) {
      shared = read_shared_card_list(journal_options_);
      if (shared.refusal) return shared.refusal;
    } else {
      shared.card_bytes = card_list;
      shared.card_list = "the card list posted for the job " + journal_options_.job;
    }
    try {
      rows = batch::parse_batch_csv(shared.card_bytes);
    } catch (const std::invalid_argument& error) {
      return refused(std::string("the job's card list: ") + error.what());
    }
    job.source = std::move(shared.card_bytes);
    job.description = shared.card_list;
  } else if (numbered) {
    if (!card_list.empty()) return refused("a numbered run (track1 to track3) takes no card list: send an empty body");
    std::optional<std::string> problem = numbered_rows(request, rules, rows);
    if (problem) return refused(*problem);
    job.source = run_source(request);
    job.description = "a numbered run of " + std::to_string(rows.size()) + " cards";
  } else if (card_list.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!request.rows || card_list_.empty()) {
      return refused(
          "the body holds no card list: send the CSV (track1,track2,track3 a row), or rows= alone to run rows of "
          "the last batch's card list again");
    }
    rows = card_list_;
    job.source = card_source_;
    job.description = "the last card list of " + std::to_string(rows.size()) + " rows";
  } else {
    try {
      rows = batch::parse_batch_csv(card_list);
    } catch (const std::invalid_argument& error) {
      return refused(std::string("the card list: ") + error.what());
    }
    if (rows.empty()) return refused("the card list holds no rows");
    job.source = card_list;
    job.description = "a card list of " + std::to_string(rows.size()) + " rows";
  }
  return std::nullopt;
}

std::optional<ApiAnswer> StationBatch::prepare(const std::string& card_list, const std::string& query, Job& job) const {
  const BatchRequestParse parse = parse_batch_query(query);
  if (!parse.problem.empty()) return refused(parse.problem);
  const BatchRequest& request = parse.request;
  // The devices of one station are set alike; the first one's settings stand for all.
  batch::CharacterRules rules = services_.front()->character_rules(request.force);
  rules.force_hint = "set the device's bits per character in Settings, or send the batch anyway (force=true)";
  std::vector<batch::BatchRow> rows;
  if (std::optional<ApiAnswer> refusal = card_list_of(card_list, request, rules, rows, job)) return refusal;
  const std::string range = " (1 to " + std::to_string(rows.size()) + ")";
  if (request.start_row > rows.size()) {
    return refused("start_row " + std::to_string(request.start_row) + " is not a row of the card list" + range);
  }
  std::string selection;
  for (const auto& [first, last] : request.rows.value_or(std::vector<std::pair<std::size_t, std::size_t>>{})) {
    if (last > rows.size()) return refused("rows: " + std::to_string(last) + " is not a row of the card list" + range);
    selection += (selection.empty() ? "" : ",") + std::to_string(first) + "-" + std::to_string(last);
  }
  // A batch of chosen rows is a job of its own: its rows numbered from 1.
  if (!selection.empty()) job.description += ", rows " + selection;
  job.selection = selection;
  for (const batch::BatchRow& row : rows) {
    if (!selects(request, row.number)) continue;
    job.rows.push_back(row);
    job.job_rows.push_back(row);
    job.job_rows.back().number = job.job_rows.size();
  }
  job.options.verify = request.verify;
  job.options.timeout_ms = batch::card_timeout_ms(request.timeout_s);
  job.options.start_row = request.start_row;
  job.options.characters = rules;
  job.uncertain = request.uncertain == "rewrite" ? job::UncertainChoice::rewrite
                  : request.uncertain == "skip"  ? job::UncertainChoice::skip
                                                 : job::UncertainChoice::read;
  job.replace = request.replace;
  // A card list posted, or the run's rows, are kept for the next rows= alone.
  if (!card_list.empty() || request.numbered()) job.card_list = std::move(rows);
  return std::nullopt;
}

std::optional<ApiAnswer> StationBatch::open_journal(Job& job) const {
  if (journal_options_.journal.empty()) return std::nullopt;
  job::JobIdentity identity;
  identity.card_list = job.description;
  // A shared job's is its card list's, as it was loaded.
  identity.file_sha256 =
      common::sha256_hex(job.selection.empty() ? job.source : job.source + "\nrows " + job.selection);
  identity.rows = &job.job_rows;
  identity.verify = job.options.verify;
  JournalOpening opening = journal_options_.shared() ? open_shared_journal(journal_options_, identity)
                                                     : open_local_journal(journal_options_, identity, job.replace);
  if (opening.refusal) return opening.refusal;
  job.journal = std::move(opening.journal);
  return std::nullopt;
}

void StationBatch::use_journal(StationJournal options) {
  journal_options_ = std::move(options);
  Json view = journal_json(journal_options_);
  std::lock_guard<std::mutex> lock(mutex_);
  journal_view_ = std::move(view);
}

}  // namespace tavex::station
