// SPDX-License-Identifier: MIT
// tavex-msr trace: the decoding serial proxy as a subcommand of the tool.
#pragma once

#include <CLI/CLI.hpp>

#include "commands.h"
#include "global_options.h"

namespace tavex::tool {

void add_trace_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);

}  // namespace tavex::tool
