// SPDX-License-Identifier: MIT
#include "template_options.h"

#include <cstdio>
#include <stdexcept>

#include "row_template.h"
#include "tool_error.h"

namespace tavex::batch {

namespace {

std::string date_text(const CivilDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

CivilDate run_date(const std::string& text) {
  if (text.empty()) {
    if (std::optional<CivilDate> date = local_date_today()) return *date;
    throw tool::ToolError(tool::ExitCode::usage, "today's date is not known here: give --date");
  }
  std::optional<CivilDate> date = parse_civil_date(text);
  if (!date) throw tool::ToolError(tool::ExitCode::usage, "--date " + text + ": not a day written as YYYY-MM-DD");
  return *date;
}

}  // namespace

bool TemplateOptions::given() const { return !patterns[0].empty() || !patterns[1].empty() || !patterns[2].empty(); }

void add_template_options(CLI::App* command, TemplateOptions& options) {
  const char* group = "Numbered run (in place of FILE)";
  for (std::size_t track = 0; track < options.patterns.size(); ++track) {
    const std::string name = "--track" + std::to_string(track + 1);
    command
        ->add_option(name, options.patterns[track],
                     "Track " + std::to_string(track + 1) +
                         "'s pattern: text with {seq}, {seq:WIDTH}, {luhn}, {date:YYMM} (+3y, +18m); {{ for {")
        ->type_name("PATTERN")
        ->group(group);
  }
  command->add_option("--start", options.start, "The first card's number")->type_name("N")->group(group);
  command->add_option("--count", options.count, "How many cards")->type_name("N")->group(group);
  command->add_option("--end", options.end, "The last card's number")->type_name("N")->group(group);
  command->add_option("--date", options.date, "The day {date:...} uses; today unless given")
      ->type_name("YYYY-MM-DD")
      ->group(group);
}

std::vector<BatchRow> template_rows(const TemplateOptions& options, const CharacterRules& rules) {
  RowTemplate job;
  job.patterns = options.patterns;
  job.start = options.start;
  job.count = options.count;
  job.end = options.end;
  job.date = run_date(options.date);
  try {
    return expand_row_template(job, rules);
  } catch (const std::invalid_argument& error) {
    throw tool::ToolError(tool::ExitCode::usage, std::string("numbered run: ") + error.what());
  }
}

std::string template_description(const TemplateOptions& options) {
  std::string text;
  for (std::size_t track = 0; track < options.patterns.size(); ++track) {
    if (options.patterns[track].empty()) continue;
    text += "track " + std::to_string(track + 1) + " " + options.patterns[track] + "; ";
  }
  text += "numbers " + std::to_string(options.start) + " to ";
  if (options.end) {
    text += std::to_string(*options.end);
  } else {
    text += options.count && *options.count > 0 ? std::to_string(options.start + *options.count - 1) : "?";
  }
  return text + "; date " + date_text(run_date(options.date));
}

}  // namespace tavex::batch
