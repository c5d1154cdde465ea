// SPDX-License-Identifier: MIT
// tavex-msr test: the device's link, RAM and sensor tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "result_words.h"
#include "swipe_wait.h"
#include "tavexmsr.h"
#include "tool_error.h"
#include "track_format.h"

namespace tavex::tool {

namespace {

struct TestArguments {
  std::vector<std::string> tests;
};

// One test's outcome in both formats; a failure also ends the run with its
// exit code once every test that can still run has run.
struct TestOutcome {
  std::string name;
  bool passed = false;
  std::string detail;
  int result = 0;
  std::optional<std::uint8_t> status;
};

// "link test", "RAM test", "sensor test".
std::string test_label(const std::string& name) { return (name == "ram" ? std::string("RAM") : name) + " test"; }

void report_outcome(Report& report, const TestOutcome& outcome) {
  if (report.json()) {
    Json entry;
    entry["name"] = outcome.name;
    entry["ok"] = outcome.passed;
    entry["result"] = outcome.result;
    if (outcome.status) entry["status"] = status_json(*outcome.status);
    entry["detail"] = outcome.detail;
    report.doc()["tests"].push_back(std::move(entry));
  } else {
    std::string label = test_label(outcome.name) + ":";
    label.resize(14, ' ');
    report.line(label + (outcome.passed ? "passed (" : "FAILED (") + outcome.detail + ")");
  }
}

TestOutcome link_test() {
  TestOutcome outcome{"link", false, {}, MSR_CommTest(), std::nullopt};
  outcome.passed = outcome.result == MSR_CMD_OK;
  outcome.detail = outcome.passed ? "the device answered the link test"
                                  : explain_failure(outcome.result, CallKind::fixed_reply, 2);
  return outcome;
}

TestOutcome status_outcome(std::string name, int result) {
  TestOutcome outcome{std::move(name), false, {}, result, std::nullopt};
  if (result < 0) {
    outcome.detail = explain_failure(result, CallKind::fixed_reply, 2);
    return outcome;
  }
  outcome.status = static_cast<std::uint8_t>(result);
  outcome.passed = result == MSR_STATUS_OK;
  outcome.detail = "status " + explain_status(*outcome.status);
  return outcome;
}

TestOutcome ram_test() { return status_outcome("ram", MSR_Ram_Test()); }

// The sensor test answers once a card has passed the read head, with the same
// ESC-and-status answer that a write or an erase gives.
TestOutcome sensor_test(const GlobalOptions& options) {
  const std::uint8_t status =
      run_card_operation([] { require_sent(MSR_Sensor_Test(), "starting the sensor test"); },
                         MSR_Get_Write_Erase_Status, {swipe_timeout(options), "test"});
  return status_outcome("sensor", status);
}

ExitCode failure_code(const TestOutcome& outcome) {
  return outcome.status ? ExitCode::device_status : exit_code_for(outcome.result);
}

void run_tests(Report& report, const GlobalOptions& options, const TestArguments& arguments) {
  std::vector<std::string> wanted = arguments.tests;
  if (wanted.empty() || (wanted.size() == 1 && wanted.front() == "all")) wanted = {"link", "ram", "sensor"};
  if (report.json()) report.doc()["tests"] = Json::array();

  DeviceSession session(options);
  std::optional<TestOutcome> first_failure;
  for (const std::string& name : wanted) {
    TestOutcome outcome = name == "link" ? link_test() : name == "ram" ? ram_test() : sensor_test(options);
    report_outcome(report, outcome);
    if (outcome.passed) continue;
    if (!first_failure) first_failure = outcome;
    // Without a working link the remaining tests would only wait for nothing.
    if (!outcome.status) break;
  }
  if (first_failure) {
    throw ToolError(failure_code(*first_failure), test_label(first_failure->name) + " failed: " + first_failure->detail);
  }
}

}  // namespace

void add_test_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<TestArguments>();
  CLI::App* command = app.add_subcommand("test", "Run the device's link, RAM and sensor tests");
  command->add_option("tests", arguments->tests,
                      "Which tests: link, ram, sensor or all (the default); the sensor test waits for a swipe")
      ->check(CLI::IsMember({"link", "ram", "sensor", "all"}));
  command->footer(
      "The link test checks that the device answers; the RAM test runs the device's memory check; the sensor\n"
      "test waits for a card to pass the read head (--timeout).\n\n"
      "Examples:\n"
      "  tavex-msr --port /dev/ttyUSB0 test\n"
      "  tavex-msr --port /dev/ttyUSB0 test link ram");
  registry.add(command, [&options, arguments](Report& report) { run_tests(report, options, *arguments); });
}

}  // namespace tavex::tool
