// SPDX-License-Identifier: MIT
// tavex-msr batch: encode one card per row of a CSV file, optionally reading
// each back to verify it, with a line of progress per card and a results file.
#include <map>
#include <memory>

#include "batch_words.h"
#include "batch_engine.h"
#include "batch_files.h"
#include "batch_report.h"
#include "character_options.h"
#include "commands.h"
#include "device_limits.h"
#include "encoder_session.h"
#include "port_listing.h"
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
};

// The job's rows: the card list's, or the numbered run's, each checked
// before the first card.
std::vector<batch::BatchRow> job_rows(const BatchArguments& arguments, const batch::CharacterRules& characters) {
  if (arguments.run.given() == !arguments.file.empty()) {
    throw ToolError(ExitCode::usage, arguments.file.empty()
                                         ? "batch needs a card list (FILE) or a numbered run (--track1, --track2 or "
                                           "--track3 with --count or --end)"
                                         : "batch takes a card list (" + arguments.file +
                                               ") or a numbered run (--track1 to --track3), not both");
  }
  if (!arguments.run.given()) return batch::read_card_list(arguments.file);
  return batch::template_rows(arguments.run, characters);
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

std::string progress_line(const batch::RowResult& result, std::size_t rows) {
  return "row " + std::to_string(result.number) + "/" + std::to_string(rows) + ": " +
         batch::row_state_word(result.state) + (result.detail.empty() ? "" : " (" + result.detail + ")");
}

void run_batch_command(Report& report, const GlobalOptions& options, const BatchArguments& arguments) {
  const batch::CharacterRules characters = batch::character_rules(arguments.characters);
  const std::vector<batch::BatchRow> rows = job_rows(arguments, characters);
  const batch::ResultsFile results_file(arguments.results, arguments.file);
  if (arguments.start_row < 1 || arguments.start_row > rows.size()) {
    throw ToolError(ExitCode::usage, "--start-row " + std::to_string(arguments.start_row) + " is not a row of " +
                                         arguments.file + " (1 to " + std::to_string(rows.size()) + ")");
  }
  std::vector<batch::RowResult> results(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) results[index].number = rows[index].number;
  results_file.save(batch::results_csv(rows, results));  // fails before any swipe

  batch::EncoderSession session(options);
  batch::BatchOptions batch_options;
  batch_options.verify = arguments.verify;
  batch_options.timeout_ms = batch::card_timeout_ms(options.timeout_s);
  batch_options.start_row = arguments.start_row;
  batch_options.characters = characters;
  batch::RowObserver observer;
  observer.on_swipe = [](std::size_t row, batch::SwipeStep step) { batch::prompt_swipe(row, step, true); };
  observer.on_result = [&](const batch::RowResult& result) {
    results[result.number - 1] = result;
    results_file.save(batch::results_csv(rows, results));
    report.line(progress_line(result, rows.size()));
  };
  results = batch::run_batch(session.encoder(), rows, batch_options, observer, session.stop_requested());
  results_file.save(batch::results_csv(rows, results));

  std::map<std::string, int> counts;
  for (const batch::RowResult& result : results) ++counts[batch::row_state_word(result.state)];
  // The counts in the words the station's page shows them in.
  const std::string summary = batch::counts_line(batch::count_rows(results));
  if (report.json()) {
    Json json_rows = Json::array();
    for (const batch::RowResult& result : results) json_rows.push_back(batch::row_json(result));
    report.doc()["rows"] = json_rows;
    report.doc()["counts"] = counts;
    report.doc()["summary"] = summary;
  } else {
    report.line("Summary: " + summary);
  }
  const ExitCode code = batch::batch_exit_code(results);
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
  command->footer(
      "Each card waits --timeout seconds for its swipe (and its second swipe with --verify). A row that cannot be\n"
      "written (the framing, or a character its track's --bpc does not record, unless --force) or that the device\n"
      "refuses is recorded and the batch goes on; no swipe, Ctrl-C or a lost link stops it after cancelling the\n"
      "device, and --start-row resumes. Exit code 4 when any row failed.\n\n"
      "Examples:\n"
      "  tavex-msr --port " +
      std::string(tool::example_port) +
      " batch cards.csv --verify --results done.csv\n"
      "  tavex-msr --port " +
      std::string(tool::example_port) +
      " batch cards.csv --verify --start-row 17\n"
      "  tavex-msr --port " +
      std::string(tool::example_port) + " batch --track2 \"{seq:15}{luhn}=2912\" --start 1 --count 100 --verify");
  registry.add(command, [&options, arguments](Report& report) { run_batch_command(report, options, *arguments); });
}

}  // namespace tavex::tool
