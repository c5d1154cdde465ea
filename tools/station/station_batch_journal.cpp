// SPDX-License-Identifier: MIT
#include "station_batch_journal.h"

#include <filesystem>

#include "job_status.h"
#include "tool_error.h"

namespace tavex::station {

namespace {

ApiAnswer refusal_of(int status, const std::string& words) {
  return {status, Json{{"error", words + "; nothing was sent"}}};
}

// A journal step that failed, as the API says it: the journal's own words.
ApiAnswer journal_refusal(const tool::ToolError& error) {
  return refusal_of(error.code() == tool::ExitCode::usage ? 409 : 503, error.what());
}

// The counts of a journal's rows by word, and its uncertain rows.
Json summary_json(const job::JournalSummary& summary, const job::JobStatus& status) {
  Json uncertain = Json::array();
  for (const job::JournalRow& row : status.uncertain) {
    uncertain.push_back(Json{{"row", row.number}, {"port", row.port}, {"detail", row.result.detail}});
  }
  Json json{{"card_list", summary.card_list}, {"rows", summary.row_count}, {"verify", summary.verify}};
  json["counts"] = status.counts;
  json["uncertain"] = uncertain;
  return json;
}

bool finished(const job::JournalSummary& summary) {
  if (summary.rows.size() < summary.row_count) return false;
  for (const job::JournalRow& row : summary.rows) {
    if (row.phase != job::Phase::done) return false;
  }
  return true;
}

void remove_journal(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(path + suffix, ignored);
  }
}

}  // namespace

std::string journal_options_problem(const StationJournal& options) {
  const bool database = job::is_database_journal(options.journal);
  if (!options.job.empty() && !database) {
    return "--job names a job on PostgreSQL: give --journal postgresql://HOST/DATABASE with it";
  }
  if (database && options.job.empty()) {
    return "a journal on PostgreSQL holds jobs: give the job to work with --job NAME (loaded by `tavex-msr job "
           "create`), or a journal file for the station's own batches";
  }
  if (!options.station.empty() && options.job.empty())
    return "--station names this station in a shared job: give --job";
  if (!options.journal.empty() && !database && !job::journal_supported()) {
    return "cannot use the journal " + options.journal +
           ": this build of tavex-msr has no journal (built without SQLite)";
  }
  if (database && !job::database_journal_supported()) {
    return "this build of tavex-msr has no journal on PostgreSQL (built without libpq)";
  }
  return {};
}

JournalOpening open_local_journal(const StationJournal& options, const job::JobIdentity& job, bool replace) {
  JournalOpening opening;
  try {
    opening.journal = job::open_journal(options.journal, job);
    return opening;
  } catch (const tool::ToolError& error) {
    if (error.code() != tool::ExitCode::usage) {
      opening.refusal = journal_refusal(error);
      return opening;
    }
  }
  // Another batch's journal, or none of this tool's: replaced only when
  // nothing in it is left to do, or the operator says so.
  try {
    const job::JournalSummary held = job::read_journal(options.journal);
    if (!finished(held) && !replace) {
      const std::size_t uncertain = job::job_status(held).uncertain.size();
      opening.refusal =
          refusal_of(409, "the journal " + options.journal + " holds an unfinished batch (" + held.card_list + ", " +
                              std::to_string(held.row_count) + " rows, " + std::to_string(uncertain) +
                              " uncertain): post its card list again to finish it, or start this one in its place "
                              "(replace=true), which forgets what is left of it");
      return opening;
    }
  } catch (const tool::ToolError& error) {
    opening.refusal = journal_refusal(error);  // not a journal: it is left alone
    return opening;
  }
  remove_journal(options.journal);
  try {
    opening.journal = job::open_journal(options.journal, job);
  } catch (const tool::ToolError& error) {
    opening.refusal = journal_refusal(error);
  }
  return opening;
}

SharedCardList read_shared_card_list(const StationJournal& options) {
  SharedCardList list;
  try {
    job::DatabaseJob loaded = job::read_database_job(options.journal, options.job);
    list.card_bytes = std::move(loaded.card_bytes);
    list.card_list = std::move(loaded.card_list);
  } catch (const tool::ToolError& error) {
    list.refusal = journal_refusal(error);
  }
  return list;
}

JournalOpening open_shared_journal(const StationJournal& options, const job::JobIdentity& job) {
  JournalOpening opening;
  try {
    opening.journal = job::open_database_journal(options.journal, options.job, options.station, job);
  } catch (const tool::ToolError& error) {
    opening.refusal = journal_refusal(error);
  }
  return opening;
}

Json journal_json(const StationJournal& options) {
  if (options.journal.empty() || options.shared()) return nullptr;
  std::error_code ignored;
  if (!std::filesystem::exists(options.journal, ignored)) return nullptr;
  try {
    const job::JournalSummary summary = job::read_journal(options.journal);
    Json json = summary_json(summary, job::job_status(summary));
    json["path"] = options.journal;
    return json;
  } catch (const tool::ToolError& error) {
    return Json{{"path", options.journal}, {"error", error.what()}};
  }
}

ApiAnswer shared_job_status(const StationJournal& options) {
  if (!options.shared()) {
    return {404,
            Json{{"error", "this station works no shared job: serve it with --journal postgresql://... --job NAME"}}};
  }
  job::JournalSummary summary;
  try {
    summary = job::read_database_journal(options.journal, options.job);
  } catch (const tool::ToolError& error) {
    return {503, Json{{"error", std::string("the job's status cannot be read: ") + error.what()}}};
  }
  const job::JobStatus status = job::job_status(summary);
  Json json = summary_json(summary, status);
  json["job"] = options.job;
  json["encoders"] = status.encoders;
  json["rows_per_minute"] = summary.done_last_minute.value_or(0);
  return {200, json};
}

}  // namespace tavex::station
