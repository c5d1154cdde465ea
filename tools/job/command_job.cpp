// SPDX-License-Identifier: MIT
// tavex-msr job status JOURNAL: where a batch job is, from its journal: the
// card list, the counts of its rows by outcome, and the rows that are
// uncertain (their write was cut off), which the next run resolves.
#include <filesystem>
#include <memory>

#include "batch_files.h"
#include "character_options.h"
#include "commands.h"
#include "job_journal.h"
#include "job_status.h"
#include "sha256.h"
#include "shared_job.h"
#include "template_options.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

struct StatusArguments {
  std::string path;
  std::string journal;  // --journal, a PostgreSQL one
  std::string job;
};

// Per station and encoder, the rows each has taken, by outcome.
void show_stations(Report& report, const job::JournalSummary& summary, const job::JobStatus& status) {
  if (report.json()) {
    report.doc()["encoders"] = status.encoders;
    report.doc()["rows_per_minute"] = summary.done_last_minute.value_or(0);
    return;
  }
  for (const auto& [encoder, words] : status.encoders) {
    std::string line = "At " + encoder + ":";
    for (const auto& [word, count] : words) line += " " + std::to_string(count) + " " + word + ";";
    line.pop_back();
    report.line(line);
  }
  report.line("Rows per minute: " + std::to_string(summary.done_last_minute.value_or(0)) + " (the last minute)");
}

job::JournalSummary status_summary(const StatusArguments& arguments) {
  if (!arguments.journal.empty() || !arguments.job.empty()) {
    if (!job::is_database_journal(arguments.journal) || arguments.job.empty() || !arguments.path.empty()) {
      throw ToolError(ExitCode::usage,
                      "job status of a job on PostgreSQL takes --journal postgresql://... and --job NAME (and no "
                      "JOURNAL file)");
    }
    return job::read_database_journal(arguments.journal, arguments.job);
  }
  std::error_code ignored;
  const std::string& path = arguments.path;
  if (path.empty()) {
    throw ToolError(ExitCode::usage, "job status needs a journal: its file, or --journal postgresql://... --job NAME");
  }
  if (!std::filesystem::is_regular_file(path, ignored)) {
    throw ToolError(ExitCode::usage, "no journal at " + path +
                                         ": give the journal of a batch job (beside its --results file, its name "
                                         "with .journal, or its --journal)");
  }
  return job::read_journal(path);
}

void run_job_status(Report& report, const StatusArguments& arguments) {
  const job::JournalSummary summary = status_summary(arguments);
  const job::JobStatus status = job::job_status(summary);
  const std::vector<job::JournalRow>& uncertain = status.uncertain;
  if (report.json()) {
    Json rows = Json::array();
    for (const job::JournalRow& row : uncertain) {
      rows.push_back({{"row", row.number}, {"port", row.port}, {"detail", row.result.detail}});
    }
    report.doc()["card_list"] = summary.card_list;
    report.doc()["card_list_digest"] = summary.file_sha256;
    report.doc()["rows"] = summary.row_count;
    report.doc()["verify"] = summary.verify;
    report.doc()["counts"] = status.counts;
    report.doc()["uncertain"] = rows;
    if (summary.done_last_minute) show_stations(report, summary, status);
    return;
  }
  report.line("Job: " + summary.card_list + " (" + std::to_string(summary.row_count) + " rows" +
              (summary.verify ? ", verified" : "") + ")");
  std::string line = "Rows:";
  for (const auto& [word, count] : status.counts) line += " " + std::to_string(count) + " " + word + ";";
  line.pop_back();
  report.line(line);
  if (summary.done_last_minute) show_stations(report, summary, status);
  for (const job::JournalRow& row : uncertain) {
    report.line("Uncertain: row " + std::to_string(row.number) + " on " + row.port +
                (row.result.detail.empty() ? std::string(": its write was cut off") : ": " + row.result.detail));
  }
  if (!uncertain.empty()) {
    report.line(
        "Run the batch again with the same command: each uncertain card is swiped once to see whether it holds "
        "its row (or give --uncertain rewrite or skip).");
  }
}

// A journal on PostgreSQL, or refused in words before anything connects.
void check_database_journal(const std::string& journal, const char* command) {
  if (!job::is_database_journal(journal)) {
    throw ToolError(ExitCode::usage, std::string("job ") + command +
                                         " makes a job's journal on PostgreSQL: give --journal postgresql://HOST/"
                                         "DATABASE (a libpq URI, or postgresql: and a key=value connection string); "
                                         "a journal file is made by the batch itself");
  }
}

struct InitArguments {
  std::string journal;
  std::vector<std::string> station_roles;  // --grant-station
};

void run_job_init(Report& report, const InitArguments& arguments) {
  check_database_journal(arguments.journal, "init");
  job::init_database_journal(arguments.journal);
  Json granted = Json::array();
  for (const std::string& role : arguments.station_roles) {
    for (const std::string& statement : job::grant_station_role(arguments.journal, role)) {
      granted.push_back(statement);
      if (!report.json()) report.line(statement + ";");
    }
  }
  if (report.json()) {
    report.doc()["granted"] = granted;
    return;
  }
  report.line("The journal's schema is ready (version 2).");
}

struct CreateArguments {
  std::string journal;
  std::string job;
  std::string file;
  bool hash_only = false;
  std::vector<std::string> station_roles;  // --grant-station: may read the card list
  batch::TemplateOptions run;              // a numbered run in place of the file
  batch::CharacterOptions characters;      // the rules its rows are checked by
};

// The job's rows and the bytes it is known by: the card list's, or the
// numbered run's as a card list.
std::vector<batch::BatchRow> rows_to_load(const CreateArguments& arguments, std::string& bytes) {
  if (arguments.run.given() == !arguments.file.empty()) {
    throw ToolError(ExitCode::usage, arguments.file.empty()
                                         ? "job create needs a card list (FILE.csv) or a numbered run (--track1, "
                                           "--track2 or --track3 with --count or --end)"
                                         : "job create takes a card list (" + arguments.file +
                                               ") or a numbered run (--track1 to --track3), not both");
  }
  if (!arguments.run.given()) return batch::read_card_list(arguments.file, &bytes);
  std::vector<batch::BatchRow> rows = batch::template_rows(arguments.run, batch::character_rules(arguments.characters));
  bytes = job::card_list_of_run(rows);
  return rows;
}

void run_job_create(Report& report, const CreateArguments& arguments) {
  check_database_journal(arguments.journal, "create");
  std::string bytes;
  const std::vector<batch::BatchRow> rows = rows_to_load(arguments, bytes);
  const std::string source =
      arguments.run.given() ? "the numbered run " + batch::template_description(arguments.run) : arguments.file;
  job::JobIdentity identity;
  identity.card_list = source;
  identity.file_sha256 = common::sha256_hex(bytes);
  identity.rows = &rows;
  job::create_database_job(arguments.journal, arguments.job, identity, arguments.hash_only ? std::string() : bytes,
                           arguments.station_roles);
  if (report.json()) {
    report.doc()["job"] = arguments.job;
    report.doc()["rows"] = rows.size();
    report.doc()["hash_only"] = arguments.hash_only;
    return;
  }
  const std::string& name = arguments.job;
  report.line("Job " + name + ": " + std::to_string(rows.size()) + " rows of " + source +
              (arguments.hash_only ? " loaded as digests only (no track data on the server)" : " loaded") +
              "; every station works it with: tavex-msr --port ... batch --journal URL --job " + name +
              (!arguments.hash_only    ? std::string()
               : arguments.run.given() ? " and the same run options (--date included)"
                                       : " FILE.csv (its own copy of " + arguments.file + ")"));
}

void add_database_commands(CLI::App* command, CommandRegistry& registry) {
  auto init_arguments = std::make_shared<InitArguments>();
  CLI::App* init = command->add_subcommand("init", "Make the schema of a job journal on PostgreSQL");
  init->add_option("--journal", init_arguments->journal, "The PostgreSQL journal (postgresql://HOST/DATABASE)")
      ->required()
      ->type_name("URL");
  init->add_option("--grant-station", init_arguments->station_roles,
                   "Grant this role what a station needs (claim rows, record them, read the status) and no more; "
                   "prints the GRANT statements")
      ->type_name("ROLE")
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all();
  init->footer(
      "Run it as the role that is to own the schema and load the jobs. The password comes from PGPASSWORD or\n"
      "~/.pgpass, never from the URL.\n\n"
      "Example:\n"
      "  tavex-msr job init --journal postgresql://jobs@db.example/cards --grant-station station");
  registry.add(init, [init_arguments](Report& report) { run_job_init(report, *init_arguments); });

  auto arguments = std::make_shared<CreateArguments>();
  CLI::App* create = command->add_subcommand("create", "Load a card list once as a job on a PostgreSQL journal");
  create->add_option("--journal", arguments->journal, "The PostgreSQL journal (postgresql://HOST/DATABASE)")
      ->required()
      ->type_name("URL");
  create->add_option("--job", arguments->job, "The job's name, which the stations give to work it")
      ->required()
      ->type_name("NAME");
  create->add_option("file", arguments->file, "The card list (track1,track2,track3 a row), or a numbered run")
      ->type_name("FILE.csv");
  batch::add_template_options(create, arguments->run);
  batch::add_character_options(create, arguments->characters);
  create
      ->add_option("--grant-station", arguments->station_roles,
                   "Let this station role read the job's card list (and grant it what a station needs)")
      ->type_name("ROLE")
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all();
  create->add_flag("--hash-only", arguments->hash_only,
                   "Keep only the file's and the rows' digests on the server, no track data: every station gives "
                   "its own copy of the card list");
  create->footer(
      "The card list's bytes are kept in the database, so that every station works the same rows; with\n"
      "--hash-only they are not, and each station runs batch --journal URL --job NAME FILE.csv with its own\n"
      "copy of the same file (another file is refused, naming the first row that differs). A numbered run\n"
      "(--track1 to --track3) is loaded as the card list of its rows; a hash-only run is made again at each\n"
      "station from the same options, --date included.\n\n"
      "Example:\n"
      "  tavex-msr job create --journal postgresql://jobs@db.example/cards --job march --grant-station station "
      "cards.csv\n"
      "  tavex-msr job create --journal postgresql://jobs@db.example/cards --job april --hash-only april.csv");
  registry.add(create, [arguments](Report& report) { run_job_create(report, *arguments); });
}

}  // namespace

void add_job_command(CLI::App& app, const GlobalOptions& /*options*/, CommandRegistry& registry) {
  CLI::App* command = app.add_subcommand("job", "Show where a batch job is, from its journal");
  command->require_subcommand(1);
  auto arguments = std::make_shared<StatusArguments>();
  CLI::App* status = command->add_subcommand("status", "Print the counts of a job's rows and its uncertain rows");
  status->add_option("journal", arguments->path, "The job's journal (beside its --results file, or its --journal)")
      ->type_name("JOURNAL");
  status->add_option("--journal", arguments->journal, "A job's journal on PostgreSQL (postgresql://HOST/DATABASE)")
      ->type_name("URL");
  status->add_option("--job", arguments->job, "The job on that journal")->type_name("NAME");
  status->footer(
      "Example:\n"
      "  tavex-msr job status done.csv.journal\n"
      "  tavex-msr job status --journal postgresql://jobs@db.example/cards --job march");
  registry.add(status, [arguments](Report& report) { run_job_status(report, *arguments); });
  add_database_commands(command, registry);
}

}  // namespace tavex::tool
