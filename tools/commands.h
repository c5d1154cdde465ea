// SPDX-License-Identifier: MIT
// The subcommands. Each add_*_command() declares its subcommand, options and
// help text on the application and registers what it does once parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>

#include "global_options.h"
#include "report.h"

namespace tavex::tool {

using CommandAction = std::function<void(Report&)>;

// The action of each subcommand, found again after parsing by its CLI::App.
class CommandRegistry {
 public:
  void add(const CLI::App* subcommand, CommandAction action) { actions_[subcommand] = std::move(action); }
  const CommandAction* find(const CLI::App* subcommand) const {
    const auto found = actions_.find(subcommand);
    return found == actions_.end() ? nullptr : &found->second;
  }

 private:
  std::map<const CLI::App*, CommandAction> actions_;
};

void add_test_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_info_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_read_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_write_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_erase_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_set_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_led_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_reset_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_ports_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
// tavex-msr trace, the decoding serial proxy (trace/; on Windows, which has
// no pseudo-terminals, a subcommand that refuses: windows/trace_command.cpp).
void add_trace_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_batch_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_serve_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_job_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);
void add_demo_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry);

}  // namespace tavex::tool
