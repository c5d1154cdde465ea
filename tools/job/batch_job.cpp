// SPDX-License-Identifier: MIT
#include "batch_job.h"

#include <iostream>

#include "batch_report.h"
#include "job_encoders.h"
#include "job_runner.h"
#include "report.h"
#include "sha256.h"
#include "terminal.h"
#include "tool_error.h"

namespace tavex::job {

namespace {

JobIdentity identity_of(const BatchJob& job) {
  JobIdentity identity;
  identity.card_list = job.card_list;
  identity.file_sha256 = common::sha256_hex(job.card_bytes);
  identity.rows = job.rows;
  identity.verify = job.batch.verify;
  return identity;
}

// "swipe a card at /dev/ttyUSB1 for row 12", on a terminal only and not
// with --quiet; with one encoder, the prompt of a batch on one port.
void prompt(const std::string& port, std::size_t row, SwipeFor what, bool several) {
  if (what != SwipeFor::check && !several) {
    batch::prompt_swipe(row, what == SwipeFor::write ? batch::SwipeStep::write : batch::SwipeStep::verify, true);
    return;
  }
  if (tool::Report::quiet() || !tool::stderr_is_terminal()) return;
  const std::string where = several ? " at " + port : "";
  const char* why = what == SwipeFor::write    ? " to write it"
                    : what == SwipeFor::verify ? " again to verify it"
                                               : " whose write was cut off, once, to see whether it holds the row";
  std::cerr << "tavex-msr: swipe " << (what == SwipeFor::write ? "a card" : "the card") << where << " for row " << row
            << why << " (Ctrl-C stops)" << std::endl;
}

std::string progress_line(const std::string& port, const batch::RowResult& result, std::size_t rows, bool several) {
  return "row " + std::to_string(result.number) + "/" + std::to_string(rows) + (several ? " at " + port : "") + ": " +
         batch::row_state_word(result.state) + (result.detail.empty() ? "" : " (" + result.detail + ")");
}

void tell_resumed(const std::string& path, const std::vector<JournalRow>& rows, bool shared) {
  std::size_t done = 0;
  std::size_t uncertain = 0;
  for (const JournalRow& row : rows) {
    if (row.phase == Phase::done) ++done;
    if (row.phase == Phase::armed) ++uncertain;
  }
  if (done == 0 && uncertain == 0) return;
  if (shared) {
    // Armed rows are other stations' (or an earlier run's of this one):
    // uncertain for this station only once their lease runs out.
    tool::Report::notice("joining the job of " + path + ": " + std::to_string(done) + " of " +
                         std::to_string(rows.size()) + " rows done so far, " + std::to_string(uncertain) +
                         " armed at stations (uncertain once a station's lease runs out: each is checked first)");
    return;
  }
  tool::Report::notice("resuming the job of " + path + ": " + std::to_string(done) + " of " +
                       std::to_string(rows.size()) + " rows done before, " + std::to_string(uncertain) + " uncertain" +
                       (uncertain == 0 ? std::string() : " (their write was cut off: each is checked first)"));
}

// A shared job's rows as the journal ends with them: those that other
// stations finished count as done here too, not as left. When the journal
// cannot be read any more, this station's own account stands.
void with_other_stations(const Journal& journal, std::vector<batch::RowResult>& results) {
  std::vector<JournalRow> rows;
  try {
    rows = journal.rows();
  } catch (const tool::ToolError&) {
    return;
  }
  for (JournalRow& row : rows) {
    if (row.phase != Phase::done || row.number < 1 || row.number > results.size()) continue;
    row.result.number = row.number;
    results[row.number - 1] = row.result;
  }
}

}  // namespace

std::string journal_path(const std::string& journal_option, const std::string& results_option) {
  if (!journal_option.empty()) return journal_option;
  if (!results_option.empty()) return results_option + ".journal";
  return {};
}

JobRun run_batch_job(const tool::GlobalOptions& options, const BatchJob& job, const BatchJobEvents& events) {
  std::unique_ptr<Journal> journal;
  if (is_database_journal(job.journal)) {  // before any port opens
    journal = open_database_journal(job.journal, job.job_name, job.station, identity_of(job), job.lease);
  } else if (!job.journal.empty()) {
    journal = open_journal(job.journal, identity_of(job));
  }
  EncoderPool pool(options);
  BookOptions book_options;
  book_options.verify = job.batch.verify;
  book_options.start_row = job.batch.start_row;
  book_options.uncertain = job.uncertain;
  book_options.characters = job.batch.characters;
  JobBook book(*job.rows, journal.get(), book_options, pool.names());
  if (journal) tell_resumed(journal->path(), book.snapshot(), journal->shared());
  if (events.changed) events.changed(book.results());

  const bool several = pool.size() > 1;
  JobObserver observer;
  observer.on_swipe = [several](const std::string& port, std::size_t row, SwipeFor what) {
    prompt(port, row, what, several);
  };
  observer.on_result = [&](const std::string& port, const batch::RowResult& result) {
    if (events.changed) events.changed(book.results());
    if (events.progress) events.progress(progress_line(port, result, job.rows->size(), several));
  };
  observer.on_notice = [](const std::string& words) { tool::Report::notice(words); };
  JobSettings settings;
  settings.verify = job.batch.verify;
  settings.timeout_ms = job.batch.timeout_ms;
  settings.characters = job.batch.characters;
  run_job(pool, book, settings, observer);
  JobRun run{book.results(), book.stop_cause()};
  if (journal && journal->shared()) with_other_stations(*journal, run.results);
  return run;
}

}  // namespace tavex::job
