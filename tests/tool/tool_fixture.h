// SPDX-License-Identifier: MIT
// Running the built tavex-msr against the standalone virtual reader/encoder,
// each in a process of its own, as a user would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "tool_under_test.h"

namespace tavex::test {

// The tool's exit codes, as its --help documents them.
enum ToolExit : int {
  exit_success = 0,
  exit_usage = 2,
  exit_link = 3,
  exit_device_status = 4,
  exit_timed_out = 5,
  exit_interrupted = 130,
};

// The tavex-msr under test (see tool_under_test.h).
inline std::string tool_program() { return tool_program(TAVEX_MSR_TOOL_PATH); }

// tavex-msr with these arguments; a failure prints everything the tool said.
ProcessResult run_tool(const std::vector<std::string>& arguments, const EnvironmentChanges& changes = {});

// The command line, exit code and both outputs, for failure messages.
std::string describe(const std::vector<std::string>& arguments, const ProcessResult& result);

// The JSON document on standard output; a test failure when it does not parse.
nlohmann::json parse_json(const ProcessResult& result);

// The standalone emulator serving one device on a pty, with its trace
// (one line per frame, such as "host> 1B 61  reset/cancel") collected.
class Emulator {
 public:
  // Started with --trace and the given options, in the test's environment
  // changed as given; waits for the port's path.
  explicit Emulator(const std::vector<std::string>& options = {}, const EnvironmentChanges& changes = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The name the tool under test opens it by; pty_path() is the pty itself.
  const std::string& port() const noexcept { return tool_port_->name(); }
  const std::string& pty_path() const noexcept { return port_; }
  // Swipes the card (needs --swipe-on-enter).
  void swipe() { process_.write_stdin("\n"); }
  // The device vanishes, as when a network serial bridge is killed: the
  // emulator is killed at once and its pty hangs up.
  void vanish();
  std::string trace() const { return process_.err(); }
  bool wait_for_trace(const std::string& text, std::chrono::milliseconds limit);
  // Waits until the trace shows frame and, after it, a reset/cancel (1B 61):
  // the emulator may trace the cancel a moment after the tool has exited.
  ::testing::AssertionResult cancelled_after(const std::string& frame);

 private:
  ChildProcess process_;
  std::string port_;
  std::unique_ptr<ToolPort> tool_port_;
};

// Runs the tool on one emulator; the card stays in the emulator between runs.
class ToolOnEmulator : public ::testing::Test {
 protected:
  ProcessResult tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--port", emulator_.port()});
    return run_tool(arguments);
  }
  Emulator emulator_;
};

}  // namespace tavex::test
