// SPDX-License-Identifier: MIT
// tavex-msr trace gives the application a pseudo-terminal to open in place of
// the encoder's port, which Windows does not have: on Windows the subcommand
// is there, so that `tavex-msr trace` says why it cannot run.
#include "commands.h"

#include "tool_error.h"

namespace tavex::tool {

void add_trace_command(CLI::App& app, const GlobalOptions&, CommandRegistry& registry) {
  CLI::App* command = app.add_subcommand(
      "trace", "Sit between an application and the encoder (not on Windows: it needs pseudo-terminals)");
  // Whatever follows `trace` (its Linux options, or anything else) is kept
  // by the subcommand rather than handed up to the tool's own options, which
  // would refuse it as a parse error before the refusal below could say why.
  command->allow_extras();
  command->fallthrough(false);
  command->footer(
      "The trace proxy gives the application a pseudo-terminal in place of the encoder's port.\n"
      "Windows has none, so it runs on Linux only.");
  registry.add(command, [](Report&) {
    throw ToolError(ExitCode::usage,
                    "trace is not available on Windows: it gives the application a pseudo-terminal to open in "
                    "place of the encoder's port, and Windows has none; run it on Linux");
  });
}

}  // namespace tavex::tool
