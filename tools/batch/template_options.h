// SPDX-License-Identifier: MIT
// --track1, --track2, --track3, --start, --count, --end and --date of
// `batch`: a numbered run in place of a card list.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch_csv.h"
#include "track_checks.h"

namespace tavex::batch {

struct TemplateOptions {
  std::array<std::string, 3> patterns;  // --track1 to --track3
  std::uint64_t start = 1;
  std::optional<std::uint64_t> count;
  std::optional<std::uint64_t> end;
  std::string date;  // YYYY-MM-DD, or empty for today

  // True when any track pattern was given: the run replaces the card list.
  bool given() const;
};

// Declares the options on command, filled into options by parsing.
void add_template_options(CLI::App* command, TemplateOptions& options);

// The run's rows, every one checked against rules before the first card.
// Throws ToolError (usage) with the reason for a run that cannot be made
// or whose first unwritable row it names.
std::vector<BatchRow> template_rows(const TemplateOptions& options, const CharacterRules& rules);

// The run in one line, for the results and the journal: its patterns,
// numbers and date, such as "track 2 {seq:15}{luhn}=2912; numbers 1 to 100;
// date 2027-01-02".
std::string template_description(const TemplateOptions& options);

}  // namespace tavex::batch
