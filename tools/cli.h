// SPDX-License-Identifier: MIT
// The command line: the shared options, every subcommand, and the help text
// with the exit codes.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>

#include "commands.h"
#include "global_options.h"

namespace tavex::tool {

// Declares everything on app; options and registry are filled by parsing.
void build_command_line(CLI::App& app, GlobalOptions& options, CommandRegistry& registry);

// Parses the command line. Returns the exit code when the run ends here: 0
// after --help or --version, ExitCode::usage (with the message printed) for a
// command line that does not parse; nothing when a subcommand is to run.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

}  // namespace tavex::tool
