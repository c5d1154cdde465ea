// SPDX-License-Identifier: MIT
// --bpc and --force of the subcommands that write character tracks (write,
// write --verify, batch): which characters each track is checked against
// before anything is sent, and sending anyway.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "track_checks.h"

namespace tavex::batch {

struct CharacterOptions {
  std::string bpc;  // "7,5,5", or empty for the power-on settings
  bool force = false;
};

// Declares --bpc and --force on command, filled into options by parsing.
void add_character_options(CLI::App* command, CharacterOptions& options);

// The rules the options name; throws ToolError (usage) for a --bpc value
// that is not 5 to 8.
CharacterRules character_rules(const CharacterOptions& options);

}  // namespace tavex::batch
