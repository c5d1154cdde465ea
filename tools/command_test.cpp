// SPDX-License-Identifier: MIT
// tavex-msr test: the device's link, RAM and sensor tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_operations.h"
#include "commands.h"
#include "device_calls.h"
#include "device_session.h"
#include "port_listing.h"
#include "result_words.h"
#include "tavexmsr_device.h"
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

TestOutcome link_test(msr_device* device) {
  TestOutcome outcome{"link", false, {}, msr_comm_test(device), std::nullopt};
  outcome.passed = outcome.result == MSR_CMD_OK;
  outcome.detail = outcome.passed ? "the device answered the link test"
                                  : explain_device_failure(device, outcome.result, CallKind::fixed_reply, 2);
  return outcome;
}

TestOutcome status_outcome(msr_device* device, std::string name, int result) {
  TestOutcome outcome{std::move(name), false, {}, result, std::nullopt};
  if (result < 0) {
    outcome.detail = explain_device_failure(device, result, CallKind::fixed_reply, 2);
    return outcome;
  }
  outcome.status = static_cast<std::uint8_t>(result);
  outcome.passed = result == MSR_STATUS_OK;
  outcome.detail = outcome.passed ? "the device reported success" : explain_status(*outcome.status);
  return outcome;
}

TestOutcome ram_test(msr_device* device) { return status_outcome(device, "ram", msr_ram_test(device)); }

TestOutcome sensor_test(msr_device* device, const GlobalOptions& options) {
  return status_outcome(device, "sensor", sensor_test_card(device, swipe_timeout(options)));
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
    msr_device* const device = session.device();
    TestOutcome outcome = name == "link"  ? link_test(device)
                          : name == "ram" ? ram_test(device)
                                          : sensor_test(device, options);
    report_outcome(report, outcome);
    if (outcome.passed) continue;
    if (!first_failure) first_failure = outcome;
    // Without a working link the remaining tests would only wait for nothing.
    if (!outcome.status) break;
  }
  if (first_failure) {
    throw ToolError(failure_code(*first_failure),
                    test_label(first_failure->name) + " failed: " + first_failure->detail);
  }
}

}  // namespace

void add_test_command(CLI::App& app, const GlobalOptions& options, CommandRegistry& registry) {
  auto arguments = std::make_shared<TestArguments>();
  CLI::App* command = app.add_subcommand("test", "Run the device's link, RAM and sensor tests");
  command
      ->add_option("tests", arguments->tests,
                   "Which tests: link, ram, sensor or all (the default); the sensor test waits for a swipe")
      ->check(CLI::IsMember({"link", "ram", "sensor", "all"}));
  command->footer(
      "The link test checks that the device answers; the RAM test runs the device's memory check; the sensor\n"
      "test waits for a card to pass the read head (--timeout).\n\n"
      "Examples:\n"
      "  tavex-msr --port " +
      std::string(example_port) +
      " test\n"
      "  tavex-msr --port " +
      std::string(example_port) + " test link ram");
  registry.add(command, [&options, arguments](Report& report) { run_tests(report, options, *arguments); });
}

}  // namespace tavex::tool
