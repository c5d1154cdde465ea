// SPDX-License-Identifier: MIT
// tavex-msr trace gives the application a pseudo-terminal to open in place of
// the encoder's port, which Windows does not have: on Windows the subcommand
// is there, so that `tavex-msr trace` says why it cannot run.
#include "trace_command.h"

#include "tool_error.h"

namespace tavex::tool {

void add_trace_command(CLI::App& app, const GlobalOptions&, CommandRegistry& registry) {
  CLI::App* command = app.add_subcommand(
      "trace", "Sit between an application and the encoder (not on Windows: it needs pseudo-terminals)");
  command->allow_extras();
  command->footer("The trace proxy gives the application a pseudo-terminal in place of the encoder's port.\n"
                  "Windows has none, so it runs on Linux only.");
  registry.add(command, [](Report&) {
    throw ToolError(ExitCode::usage,
                    "trace is not available on Windows: it gives the application a pseudo-terminal to open in "
                    "place of the encoder's port, and Windows has none; run it on Linux");
  });
}

}  // namespace tavex::tool
