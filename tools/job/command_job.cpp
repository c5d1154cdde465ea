// SPDX-License-Identifier: MIT
// tavex-msr job status JOURNAL: where a batch job is, from its journal: the
// card list, the counts of its rows by outcome, and the rows that are
// uncertain (their write was cut off), which the next run resolves.
#include <filesystem>
#include <map>
#include <memory>

#include "commands.h"
#include "job_journal.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

// A row's word in the status: its outcome, or where it stopped.
std::string status_word(const job::JournalRow& row) {
  switch (row.phase) {
    case job::Phase::armed:
      return batch::row_state_word(batch::RowState::uncertain);
    case job::Phase::written:
      return batch::row_state_word(batch::RowState::written);
    case job::Phase::pending:
      return "to do";
    case job::Phase::done:
      break;
  }
  return batch::row_state_word(row.result.state);
}

void run_job_status(Report& report, const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    throw ToolError(ExitCode::usage, "no journal at " + path +
                                         ": give the journal of a batch job (beside its --results file, its name "
                                         "with .journal, or its --journal)");
  }
  const job::JournalSummary summary = job::read_journal(path);
  std::map<std::string, std::size_t> counts;
  std::vector<const job::JournalRow*> uncertain;
  for (const job::JournalRow& row : summary.rows) {
    ++counts[status_word(row)];
    if (row.phase == job::Phase::armed) uncertain.push_back(&row);
  }
  const std::size_t recorded = summary.rows.size();
  if (summary.row_count > recorded) counts["to do"] += summary.row_count - recorded;
  if (report.json()) {
    Json rows = Json::array();
    for (const job::JournalRow* row : uncertain) {
      rows.push_back({{"row", row->number}, {"port", row->port}, {"detail", row->result.detail}});
    }
    report.doc()["card_list"] = summary.card_list;
    report.doc()["card_list_digest"] = summary.file_sha256;
    report.doc()["rows"] = summary.row_count;
    report.doc()["verify"] = summary.verify;
    report.doc()["counts"] = counts;
    report.doc()["uncertain"] = rows;
    return;
  }
  report.line("Job: " + summary.card_list + " (" + std::to_string(summary.row_count) + " rows" +
              (summary.verify ? ", verified" : "") + ")");
  std::string line = "Rows:";
  for (const auto& [word, count] : counts) line += " " + std::to_string(count) + " " + word + ";";
  line.pop_back();
  report.line(line);
  for (const job::JournalRow* row : uncertain) {
    report.line("Uncertain: row " + std::to_string(row->number) + " on " + row->port +
                (row->result.detail.empty() ? std::string(": its write was cut off") : ": " + row->result.detail));
  }
  if (!uncertain.empty()) {
    report.line(
        "Run the batch again with the same command: each uncertain card is swiped once to see whether it holds "
        "its row (or give --uncertain rewrite or skip).");
  }
}

}  // namespace

void add_job_command(CLI::App& app, const GlobalOptions& /*options*/, CommandRegistry& registry) {
  CLI::App* command = app.add_subcommand("job", "Show where a batch job is, from its journal");
  command->require_subcommand(1);
  auto path = std::make_shared<std::string>();
  CLI::App* status = command->add_subcommand("status", "Print the counts of a job's rows and its uncertain rows");
  status->add_option("journal", *path, "The job's journal (beside its --results file, or its --journal)")
      ->required()
      ->type_name("JOURNAL");
  status->footer(
      "Example:\n"
      "  tavex-msr job status done.csv.journal");
  registry.add(status, [path](Report& report) { run_job_status(report, *path); });
}

}  // namespace tavex::tool
