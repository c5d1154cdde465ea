// SPDX-License-Identifier: MIT
// tavex-msr: test, configure, read, write and erase cards with a magnetic
// stripe reader/encoder from a shell or a script.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "cli.h"
#include "commands.h"
#include "report.h"
#include "tool_error.h"

namespace {

int run(int argc, char** argv) {
  using namespace tavex::tool;
  GlobalOptions options;
  CommandRegistry registry;
  CLI::App app;
  build_command_line(app, options, registry);
  if (const std::optional<int> code = parse_command_line(app, argc, argv)) return *code;
  Report::set_quiet(options.quiet);

  // require_subcommand(1) leaves exactly one, and every subcommand has an action.
  // A subcommand of its own (job status) is the one that acts.
  const CLI::App* subcommand = app.get_subcommands().at(0);
  std::string name = subcommand->get_name();
  while (!subcommand->get_subcommands().empty()) {
    subcommand = subcommand->get_subcommands().at(0);
    name += " " + subcommand->get_name();
  }
  const CommandAction* action = registry.find(subcommand);
  Report report(name, options.json);
  if (action == nullptr) return report.finish(ExitCode::failure, "no action for " + name);
  try {
    (*action)(report);
    return report.finish(ExitCode::success);
  } catch (const ToolError& error) {
    return report.finish(error.code(), error.what());
  } catch (const std::exception& error) {
    return report.finish(ExitCode::failure, error.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // What escapes run() is a failure before any report could be made (no
  // memory for the command line, say): words on standard error, never an
  // abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavex-msr: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "tavex-msr: the command could not run\n");
  }
  return static_cast<int>(tavex::tool::ExitCode::failure);
}
