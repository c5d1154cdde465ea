// SPDX-License-Identifier: MIT
// GCC 12 sees a null pointer dereference, which cannot happen, in CLI11's
// string splitting once the parser is inlined here; this keeps that false alarm
// out of this file only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include "cli.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device_limits.h"
#include "exit_codes.h"
#include "port_listing.h"
#include "project_version.h"
#include "shell_words.h"
#include "tavexmsr.h"

namespace tavex::tool {

namespace {

std::string exit_code_help() {
  std::string text = "Exit codes:\n";
#define TAVEX_MSR_EXIT_CODE_LINE(value, name, meaning) \
  text += "  " + std::to_string(value) + (value < 10 ? "    " : "  ") + (meaning) + "\n";
  TAVEX_MSR_EXIT_CODES(TAVEX_MSR_EXIT_CODE_LINE)
#undef TAVEX_MSR_EXIT_CODE_LINE
  return text;
}

// The bit rates the tool passes to the port: whole numbers of bits per second,
// from the slowest standard rate to the fastest (an adapter may take any rate
// between them).
constexpr long slowest_baud = 50;
constexpr long fastest_baud = 4000000;

// --baud as words a user can act on, instead of CLI11's range of doubles.
CLI::Validator bit_rate_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::size_t used = 0;
        long value = -1;
        try {
          value = std::stol(text, &used, 10);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == text.size() && !text.empty() && value >= slowest_baud && value <= fastest_baud) return {};
        return "\"" + text + "\" is not a bit rate: give a whole number of bits per second from " +
               std::to_string(slowest_baud) + " to " + std::to_string(fastest_baud) +
               ", such as 9600 (the rate the device is set to)";
      },
      std::string());
}

// A card operation's time-out in seconds. CLI11's range check lets NaN
// through (it fails every comparison), so the shared check is used instead.
CLI::Validator card_timeout_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::size_t used = 0;
        double seconds = 0;
        try {
          seconds = std::stod(text, &used);
        } catch (const std::out_of_range&) {
          return "\"" + text + "\" is out of range; give " + batch::card_timeout_range();
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != text.size())
          return "\"" + text + "\" is not a number of seconds; give one " + batch::card_timeout_range();
        const std::optional<std::string> problem = batch::card_timeout_problem(seconds);
        return problem ? "\"" + text + "\": " + *problem : std::string();
      },
      std::string());
}

// One line of the examples, its description in a column of its own whatever
// the platform's port names (COM3 or /dev/ttyUSB0).
std::string example_line(const HelpExample& example) {
  constexpr std::size_t description_column = 46;
  std::string line = "  " + example.command;
  if (example.description.empty()) return line + "\n";
  line.resize(std::max(line.size() + 1, description_column), ' ');
  return line + example.description + "\n";
}

std::string examples_help() {
  const std::string on_port = "tavex-msr --port " + std::string(example_port);
  std::vector<HelpExample> examples = {{"tavex-msr demo", "write and read back a card on the virtual device"},
                                       {"tavex-msr ports", "list the serial ports that could hold an encoder"},
                                       {on_port + " test", "link, RAM and sensor tests"},
                                       {on_port + " read --json", "read a card, print JSON"}};
  for (HelpExample& example : port_variable_examples("tavex-msr write " + shell_word("TRACK ONE") + " 12345 678")) {
    examples.push_back(std::move(example));
  }
  std::string text = "Examples:\n";
  for (const HelpExample& example : examples) text += example_line(example);
  return text;
}

// The subcommands that drive several encoders at once.
bool takes_several_ports(const std::string& subcommand) { return subcommand == "batch" || subcommand == "serve"; }

// --port once but for batch and serve, which take it again for each encoder (and
// "auto" for all that answer); options.port is the first.
void check_port_count(CLI::App& app, GlobalOptions& options) {
  options.port = options.ports.empty() ? std::string() : options.ports.front();
  const std::vector<CLI::App*> parsed = app.get_subcommands();
  if (parsed.empty() || takes_several_ports(parsed.front()->get_name())) return;
  const std::string name = parsed.front()->get_name();
  if (options.ports.size() > 1) {
    throw CLI::ValidationError("--port", "given " + std::to_string(options.ports.size()) + " times, but " + name +
                                             " uses one encoder: give --port once (only batch and serve take several)");
  }
  if (options.port == auto_port_name) {
    throw CLI::ValidationError("--port", "auto picks every encoder that answers, for batch and serve only; " + name +
                                             " uses one: give its port (tavex-msr ports --probe lists them)");
  }
}

std::string version_text() {
  char library[MSR_VERSION_BUFFER_SIZE] = {};
  MSR_GetDLL_Ver(library);
  return std::string("tavex-msr " TAVEXMSR_PROJECT_VERSION " (library: ") + library + ")";
}

}  // namespace

void build_command_line(CLI::App& app, GlobalOptions& options, CommandRegistry& registry) {
  app.name("tavex-msr");
  app.description(
      "Test, configure, read, write and erase magnetic stripe cards with a reader/encoder on a serial port.\n"
      "Try it without a device: tavex-msr demo");
  app.set_version_flag("-V,--version", version_text());
  // Shared options may follow the subcommand: tavex-msr read --port virtual
  app.fallthrough();
  // Options are --name and -n on every platform: a path such as /tmp/cards.csv
  // is an argument, not a Windows-style option (CLI11's default on Windows).
  app.allow_windows_style_options(false);
  app.require_subcommand(1);

  app.add_option("-p,--port", options.ports,
                 "Serial port of the encoder (" + std::string(port_examples) +
                     "), a network serial server (tcp://HOST:PORT, rfc2217://HOST:PORT), or \"virtual\" for the "
                     "built-in virtual reader/encoder; batch and serve take it more than once, and \"auto\" for every "
                     "port that answers as this device")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("PORT")
      ->envname("TAVEX_MSR_PORT");
  app.parse_complete_callback([&app, &options] { check_port_count(app, options); });
  app.add_option("-b,--baud", options.baud, "Bit rate of the port, bits per second")
      ->type_name("RATE")
      ->capture_default_str()
      ->check(bit_rate_check());
  app.add_option("-t,--timeout", options.timeout_s, "Seconds a card operation waits for a swipe")
      ->capture_default_str()
      ->check(card_timeout_check());
  app.add_flag("-q,--quiet", options.quiet, "Print no notices and no swipe prompt on standard error, only errors");
  app.add_flag("-v,--verbose", options.verbose,
               "Print every frame sent and every reply received, in hex, on standard error");
  app.add_flag("--json", options.json, "Print one JSON document on standard output instead of text");
  app.add_option("--virtual-card", options.virtual_card,
                 "With --port virtual: keep the virtual card in this file (JSON) between runs")
      ->type_name("FILE");

  add_demo_command(app, options, registry);
  add_test_command(app, options, registry);
  add_info_command(app, options, registry);
  add_read_command(app, options, registry);
  add_write_command(app, options, registry);
  add_erase_command(app, options, registry);
  add_set_command(app, options, registry);
  add_led_command(app, options, registry);
  add_reset_command(app, options, registry);
  add_ports_command(app, options, registry);
  add_trace_command(app, options, registry);
  add_batch_command(app, options, registry);
  add_job_command(app, options, registry);
  add_serve_command(app, options, registry);

  app.footer(examples_help() + "\n" + exit_code_help() + "\nSee `tavex-msr SUBCOMMAND --help` for each subcommand.");
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  if (argc <= 1) {
    // No subcommand at all: the help says what there is to do.
    std::cerr << app.help();
    return static_cast<int>(ExitCode::usage);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError& error) {
    // CLI11 reports a misspelt subcommand as a missing one; name it instead.
    const std::vector<std::string> left = app.remaining();
    if (app.get_subcommands().empty() && !left.empty()) {
      std::cerr << "tavex-msr: unknown subcommand \"" << left.front() << "\"\nRun with --help for more information.\n";
      return static_cast<int>(ExitCode::usage);
    }
    app.exit(error);
    return static_cast<int>(ExitCode::usage);
  } catch (const CLI::ParseError& error) {
    // Help and version requests end here too, with CLI11's code 0.
    const int code = app.exit(error);
    return code == 0 ? 0 : static_cast<int>(ExitCode::usage);
  }
  return std::nullopt;
}

}  // namespace tavex::tool
