// SPDX-License-Identifier: MIT
// The tavex-msr tool's command line for the subcommands that take data or
// values: track text, hex tracks (write --raw), setting values (set), track
// lists (erase), LED states. The first input byte picks the subcommand; the
// rest, split at NUL bytes, are its arguments. Every subcommand runs up to the
// point where it would open the port, which is left unset, so that every check
// of the data before the port is reached: the run ends in a parse error or a
// ToolError, never in another exception or a crash. No device is opened.

// GCC 12 sees a null pointer dereference, which cannot happen, in CLI11's
// string handling once its parser is inlined here (as in tools/cli.cpp).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "fuzz_input.h"
#include "report.h"
#include "tool_error.h"

namespace {

using namespace tavex::tool;

// The subcommands that take data or values, each declared on its own: the
// whole command line costs ten times as much to build, for each input, and
// adds nothing that these arguments reach.
struct Subcommand {
  const char* name;
  void (*add)(CLI::App&, const GlobalOptions&, CommandRegistry&);
};
constexpr Subcommand subcommands[] = {
    {"write", add_write_command}, {"set", add_set_command},   {"erase", add_erase_command},
    {"read", add_read_command},   {"led", add_led_command},   {"reset", add_reset_command},
    {"test", add_test_command},   {"info", add_info_command},
};
constexpr std::size_t max_arguments = 12;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The port must come from nowhere but the command line.
  unsetenv("TAVEX_MSR_PORT");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavex::fuzz::ExactBytes input(data, size);
  tavex::fuzz::InputReader reader(input.data(), input.size());
  const Subcommand& chosen_subcommand = subcommands[reader.byte() % std::size(subcommands)];
  const std::string subcommand = chosen_subcommand.name;
  std::vector<std::string> arguments{"tavex-msr", subcommand};
  while (!reader.empty() && arguments.size() < max_arguments) {
    arguments.push_back(reader.piece(0));
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  GlobalOptions options;
  CommandRegistry registry;
  CLI::App app;
  app.fallthrough();
  app.require_subcommand(1);
  chosen_subcommand.add(app, options, registry);
  try {
    app.parse(static_cast<int>(arguments.size()), argv.data());
  } catch (const CLI::ParseError&) {
    return 0;
  }
  const CLI::App* chosen = app.get_subcommands().at(0);
  if (chosen->get_name() != subcommand) {
    return 0;
  }
  const CommandAction* action = registry.find(chosen);
  TAVEX_FUZZ_CHECK(action != nullptr);
  options.port.clear();
  options.virtual_card.clear();
  Report report(subcommand, true);
  try {
    (*action)(report);
  } catch (const ToolError& error) {
    TAVEX_FUZZ_CHECK(error.what()[0] != '\0');
    return 0;
  }
  // Without a port no device subcommand can succeed.
  TAVEX_FUZZ_CHECK(false);
  return 0;
}
