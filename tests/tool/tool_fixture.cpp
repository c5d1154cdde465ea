// SPDX-License-Identifier: MIT
#include "tool_fixture.h"

#include <signal.h>

namespace tavex::test {

ProcessResult run_tool(const std::vector<std::string>& arguments, const EnvironmentChanges& changes) {
  std::vector<std::string> argv{tool_program()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv, changes);
}

std::string describe(const std::vector<std::string>& arguments, const ProcessResult& result) {
  std::string text = "tavex-msr";
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  return text + "\nexit code " + std::to_string(result.exit_code) + "\n--- stdout:\n" + result.out + "--- stderr:\n" +
         result.err;
}

nlohmann::json parse_json(const ProcessResult& result) {
  try {
    return nlohmann::json::parse(result.out);
  } catch (const nlohmann::json::exception& error) {
    ADD_FAILURE() << "standard output is not one JSON document (" << error.what() << "):\n" << result.out;
    return {};
  }
}

Emulator::Emulator(const std::vector<std::string>& options, const EnvironmentChanges& changes)
    : process_(
          [&] {
            std::vector<std::string> argv{TAVEX_MSR_EMULATOR_PATH, "--trace"};
            argv.insert(argv.end(), options.begin(), options.end());
            return argv;
          }(),
          changes) {
  const bool started = process_.wait_for_out([](const std::string& out) { return out.find('\n') != std::string::npos; },
                                             std::chrono::seconds(10));
  if (!started) throw std::runtime_error("the emulator printed no port: " + process_.err());
  const std::string out = process_.out();
  port_ = out.substr(0, out.find('\n'));
  tool_port_ = std::make_unique<ToolPort>(port_);
}

Emulator::~Emulator() {
  process_.send_signal(SIGTERM);
  process_.wait(std::chrono::seconds(5));
}

void Emulator::vanish() {
  process_.send_signal(SIGKILL);
  process_.wait(std::chrono::seconds(5));
}

bool Emulator::wait_for_trace(const std::string& text, std::chrono::milliseconds limit) {
  return process_.wait_for_err([&](const std::string& err) { return err.find(text) != std::string::npos; }, limit);
}

}  // namespace tavex::test

namespace tavex::test {

::testing::AssertionResult Emulator::cancelled_after(const std::string& frame) {
  const auto cancelled = [&](const std::string& trace) {
    const std::size_t armed = trace.find("host> " + frame);
    return armed != std::string::npos && trace.find("host> 1B 61  ", armed) != std::string::npos;
  };
  if (process_.wait_for_err(cancelled, std::chrono::seconds(5))) return ::testing::AssertionSuccess();
  const std::string text = trace();
  if (text.find("host> " + frame) == std::string::npos) {
    return ::testing::AssertionFailure() << "never armed:\n" << text;
  }
  return ::testing::AssertionFailure() << "armed, never cancelled:\n" << text;
}

}  // namespace tavex::test
