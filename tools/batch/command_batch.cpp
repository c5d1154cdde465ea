// SPDX-License-Identifier: MIT
// tavex-msr batch: encode one card per row of a CSV file, optionally reading
// each back to verify it, with a line of progress per card and a results file.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "batch_words.h"
#include "batch_engine.h"
#include "batch_files.h"
#include "batch_job.h"
#include "batch_report.h"
#include "character_options.h"
#include "commands.h"
#include "device_limits.h"
#include "port_listing.h"
#include "shared_job.h"
#include "template_options.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

struct BatchArguments {
  std::string file;
  bool verify = false;
  std::string results;
  std::size_t start_row = 1;
  batch::CharacterOptions characters;
  batch::TemplateOptions run;  // a numbered run in place of the file
  std::string journal;
  std::string job;      // in a PostgreSQL journal
  std::string station;  // this station's name there
  int lease_s = static_cast<int>(job::default_lease.count());
  std::string uncertain = "read";
};

job::UncertainChoice uncertain_choice(const std::string& word) {
  if (word == "rewrite") return job::UncertainChoice::rewrite;
  if (word == "skip") return job::UncertainChoice::skip;
  return job::UncertainChoice::read;
}

// A job on a PostgreSQL journal: its card list as it was loaded, or the
// local copy given, or the numbered run made again (which must be the same:
// the journal checks); a hash-only job needs the local copy.
std::vector<batch::BatchRow> shared_job_rows(const BatchArguments& arguments, const batch::CharacterRules& characters,
                                             std::string& bytes) {
  if (!job::is_database_journal(arguments.journal) || arguments.job.empty()) {
    throw ToolError(
        ExitCode::usage,
        "a job on PostgreSQL needs both --journal postgresql://... and --job NAME, the name job create loaded "
        "it under");
  }
  if (arguments.run.given()) {
    if (!arguments.file.empty()) {
      throw ToolError(ExitCode::usage, "batch takes a card list (" + arguments.file +
                                           ") or a numbered run (--track1 to --track3), not both");
    }
    // The station's own making of the run: the journal checks that it is
    // the run loaded.
    std::vector<batch::BatchRow> rows = batch::template_rows(arguments.run, characters);
    bytes = job::card_list_of_run(rows);
    return rows;
  }
  job::SharedJobRows job = job::shared_job_rows(arguments.journal, arguments.job, arguments.file);
  bytes = std::move(job.card_bytes);
  return std::move(job.rows);
}

// The job's rows: the card list's, or the numbered run's, each checked
// before the first card. bytes receives what the journal knows the job by:
// the file as read, or the run's rows.
std::vector<batch::BatchRow> job_rows(const BatchArguments& arguments, const batch::CharacterRules& characters,
                                      std::string& bytes) {
  if (job::is_database_journal(arguments.journal) || !arguments.job.empty()) {
    return shared_job_rows(arguments, characters, bytes);
  }
  if (arguments.run.given() == !arguments.file.empty()) {
    throw ToolError(ExitCode::usage, arguments.file.empty()
                                         ? "batch needs a card list (FILE) or a numbered run (--track1, --track2 or "
                                           "--track3 with --count or --end)"
                                         : "batch takes a card list (" + arguments.file +
                                               ") or a numbered run (--track1 to --track3), not both");
  }
  if (!arguments.run.given()) return batch::read_card_list(arguments.file, &bytes);
  std::vector<batch::BatchRow> rows = batch::template_rows(arguments.run, characters);
  for (const batch::BatchRow& row : rows)
    bytes += row.tracks[0] + '\x1f' + row.tracks[1] + '\x1f' + row.tracks[2] + '\n';
  return rows;
}

// --start-row: a row number, in words when it is not one (a range check
// would print the largest number the type holds).
CLI::Validator row_number_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Nine digits at most: more rows than any card list holds, and no
        // overflow where size_t has 32 bits.
        const bool digits =
            !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoul(text) >= 1) return {};
        return "\"" + text +
               "\" is not a row number: rows count from 1, the first row after any header, as the "
               "progress lines and the results file number them";
      },
      std::string());
}

// The job of a batch command: its rows, options and journal.
job::BatchJob batch_job_of(const GlobalOptions& options, const BatchArguments& arguments,
                           const std::vector<batch::BatchRow>& rows, const std::string& bytes,
                           const batch::CharacterRules& characters) {
  job::BatchJob batch_job;
  batch_job.card_list = !arguments.file.empty() ? arguments.file
                        : arguments.run.given() ? std::string("a numbered run")
                                                : "the job " + arguments.job;
  batch_job.job_name = arguments.job;
  batch_job.station = arguments.station;
  batch_job.lease = std::chrono::seconds(arguments.lease_s);
  batch_job.card_bytes = bytes;
  batch_job.rows = &rows;
  batch_job.batch.verify = arguments.verify;
  batch_job.batch.timeout_ms = batch::card_timeout_ms(options.timeout_s);
  batch_job.batch.start_row = arguments.start_row;
  batch_job.batch.characters = characters;
  batch_job.journal = job::journal_path(arguments.journal, arguments.results);
  batch_job.uncertain = uncertain_choice(arguments.uncertain);
  if (arguments.journal.empty() && !batch_job.journal.empty() && !job::journal_supported()) {
    Report::notice("no journal beside " + arguments.results +
                   ": this build has none (no SQLite), so a stopped job resumes with --start-row only");
    batch_job.journal.clear();
  }
  return batch_job;
}

void run_batch_command(Report& report, const GlobalOptions& options, const BatchArguments& arguments) {
  const batch::CharacterRules characters = batch::character_rules(arguments.characters);
  std::string bytes;
  const std::vector<batch::BatchRow> rows = job_rows(arguments, characters, bytes);
  const batch::ResultsFile results_file(arguments.results, arguments.file);
  const std::string card_list = !arguments.file.empty() ? arguments.file
                                : arguments.run.given() ? std::string("a numbered run")
                                                        : "the job " + arguments.job;
  if (arguments.start_row < 1 || arguments.start_row > rows.size()) {
    throw ToolError(ExitCode::usage, "--start-row " + std::to_string(arguments.start_row) + " is not a row of " +
                                         card_list + " (1 to " + std::to_string(rows.size()) + ")");
  }
  std::vector<batch::RowResult> results(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) results[index].number = rows[index].number;
  results_file.save(batch::results_csv(rows, results));  // fails before any swipe

  const job::BatchJob batch_job = batch_job_of(options, arguments, rows, bytes, characters);
  job::BatchJobEvents events;
  // With a journal, which holds every step on the disk, the results file is
  // written from it at most once a second and at the end, instead of being
  // synced after every card while the encoders wait.
  const bool journalled = !batch_job.journal.empty();
  std::chrono::steady_clock::time_point saved{};
  events.changed = [&](const std::vector<batch::RowResult>& now) {
    const auto time = std::chrono::steady_clock::now();
    if (journalled && time - saved < std::chrono::seconds(1)) return;
    results_file.save(batch::results_csv(rows, now));
    saved = time;
  };
  events.progress = [&](const std::string& line) { report.line(line); };
  const job::JobRun run = job::run_batch_job(options, batch_job, events);
  results = run.results;
  results_file.save(batch::results_csv(rows, results));

  std::map<std::string, int> counts;
  for (const batch::RowResult& result : results) ++counts[batch::row_state_word(result.state)];
  // The counts in the words the station's page shows them in.
  std::string summary = batch::counts_line(batch::count_rows(results));
  const auto uncertain = std::count_if(results.begin(), results.end(), [](const batch::RowResult& result) {
    return result.state == batch::RowState::uncertain;
  });
  if (uncertain > 0) summary += " (" + std::to_string(uncertain) + " of them uncertain: run again to settle them)";
  if (report.json()) {
    Json json_rows = Json::array();
    for (const batch::RowResult& result : results) json_rows.push_back(batch::row_json(result));
    report.doc()["rows"] = json_rows;
    report.doc()["counts"] = counts;
    report.doc()["summary"] = summary;
  } else {
    report.line("Summary: " + summary);
  }
  const ExitCode code = run.stop_cause ? batch::row_exit_code(*run.stop_cause) : batch::batch_exit_code(results);
  if (code != ExitCode::success) {
    throw ToolError(code, code == ExitCode::interrupted ? "the batch was stopped; the device was cancelled"
                                                        : "not every row was encoded (see the results)");
  }
}

}  // namespace

void add_batch_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<BatchArguments>();
  CLI::App* command = app.add_subcommand("batch", "Encode one card per row of a CSV file (track1,track2,track3)");
  command->add_option("file", arguments->file,
                      "The CSV file: track1,track2,track3 a row; a header row allowed (or a numbered run)");
  command->add_flag("--verify", arguments->verify, "Read each card back on a second swipe and compare");
  command->add_option("--results", arguments->results, "Write every row's result to this CSV file")
      ->type_name("OUT.csv");
  command->add_option("--start-row", arguments->start_row, "Begin at this row (1 is the first after any header)")
      ->type_name("ROW")
      ->check(row_number_check());
  batch::add_character_options(command, arguments->characters);
  batch::add_template_options(command, arguments->run);
  command
      ->add_option("--journal", arguments->journal,
                   "Record the job here, to resume it when run again (default: beside --results, "
                   "its name with .journal)")
      ->type_name("FILE");
  command
      ->add_option("--job", arguments->job,
                   "The job to work in a PostgreSQL journal (--journal postgresql://...), loaded by job create")
      ->type_name("NAME");
  command
      ->add_option("--station", arguments->station,
                   "This station's name in a PostgreSQL journal's claims (default: the host name)")
      ->type_name("NAME");
  command
      ->add_option("--lease", arguments->lease_s,
                   "How long a PostgreSQL journal's claims of this station hold without renewal: renewed every "
                   "quarter of it while the station runs, they run out only when it died or lost the database "
                   "that long (default: " +
                       std::to_string(job::default_lease.count()) + ")")
      ->type_name("SECONDS")
      ->check(CLI::Range(4, 3600));
  command
      ->add_option("--uncertain", arguments->uncertain,
                   "A row whose write was cut off: read its card once and write it only when the card does not "
                   "hold it (read, the default), write it again (rewrite), or leave it (skip)")
      ->type_name("read|rewrite|skip")
      ->check(CLI::IsMember({"read", "rewrite", "skip"}));
  command->footer(
      "Each card waits --timeout seconds for its swipe (and its second swipe with --verify). A row that cannot be\n"
      "written (the framing, or a character its track's --bpc does not record, unless --force) or that the device\n"
      "refuses is recorded and the batch goes on; no swipe, Ctrl-C or a lost link stops it after cancelling the\n"
      "device; run the same command again to resume. Exit code 4 when any row failed or is uncertain.\n\n"
      "Several encoders: give --port once for each (or --port auto for every port that answers as this device);\n"
      "each takes the next row in order, prompts name the port, and an encoder whose link fails leaves its row\n"
      "to the others and rejoins when it answers again.\n\n"
      "The journal (--journal, or beside --results) records each row before its write goes out. Run again with\n"
      "the same command, the job goes on: rows done stay done, and a row whose write was cut off is uncertain:\n"
      "the operator swipes its card once (--uncertain read), or it is written again (rewrite) or left (skip).\n"
      "tavex-msr job status JOURNAL shows where a job is.\n\n"
      "Examples:\n"
      "  tavex-msr --port " +
      std::string(tool::example_port) +
      " batch cards.csv --verify --results done.csv\n"
      "  tavex-msr --port " +
      std::string(tool::example_port) +
      " batch cards.csv --verify --start-row 17\n"
      "  tavex-msr --port " +
      std::string(tool::example_port) +
      " batch --track2 \"{seq:15}{luhn}=2912\" --start 1 --count 100 --verify\n"
      "  tavex-msr --port /dev/ttyUSB0 --port /dev/ttyUSB1 batch cards.csv --results done.csv\n"
      "  tavex-msr --port auto batch cards.csv --results done.csv --uncertain rewrite");
  registry.add(command, [&options, arguments](Report& report) { run_batch_command(report, options, *arguments); });
}

}  // namespace tavex::tool
