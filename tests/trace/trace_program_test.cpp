// SPDX-License-Identifier: MIT
// tavex-msr trace as a user runs it: a program of its own between the library
// (in this test) and the virtual device, ended with Ctrl-C; its JSON lines,
// its masking and the warning when card data is shown; the errors it refuses
// to start with.
#include <gtest/gtest.h>
#include <signal.h>

#include <time.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../emulator/emulator_fixture.h"
#include "../emulator/temp_dir.h"
#include "child_process.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

class TraceProgram : public EmulatorTest {
 protected:
  void SetUp() override {
    emulator::Options options;
    options.swipe_after = milliseconds(20);
    device = std::make_unique<emulator::VirtualDevice>(options);
    link = dir.file("msr");
    output = dir.file("trace.jsonl");
  }

  // Starts the trace and waits for its link.
  std::unique_ptr<ChildProcess> start_trace(std::vector<std::string> extra, const EnvironmentChanges& changes = {}) {
    std::vector<std::string> argv = {TAVEX_MSR_TOOL_PATH, "trace", "--device", device->port_path(), "--link", link};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto trace = std::make_unique<ChildProcess>(argv, changes);
    const auto until = Clock::now() + scaled(milliseconds(5000));
    while (!std::filesystem::exists(link) && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(std::filesystem::exists(link)) << trace->err();
    return trace;
  }

  // A link test and a card written and read through the trace.
  void run_application() {
    ASSERT_EQ(MSR_InitComm(link.c_str(), 9600), MSR_SUCCESS);
    EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
    EXPECT_EQ(write_characters("SECRET NAME", "4000123456789010", ""), 0x30);
    EXPECT_EQ(read_characters().tracks[0], "SECRET NAME");
    MSR_ExitComm();
  }

  // Waits until the trace file holds the text: the proxy prints an event
  // just after it forwards the bytes, so the application may be done first.
  bool wait_for_output(const std::string& text) {
    const auto until = Clock::now() + scaled(milliseconds(5000));
    while (read_text(output).find(text) == std::string::npos) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  std::vector<nlohmann::json> json_lines() {
    std::vector<nlohmann::json> lines;
    std::istringstream text(read_text(output));
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  TempDir dir;
  std::string link;
  std::string output;
};

TEST_F(TraceProgram, WritesMaskedJsonLinesAndEndsOnCtrlC) {
  // A link that an earlier run left behind, leading nowhere now, is replaced.
  std::filesystem::create_symlink(dir.file("gone"), link);
  auto trace = start_trace({"--json", "--output", output});
  ASSERT_NO_FATAL_FAILURE(run_application());
  EXPECT_TRUE(wait_for_output("\"read answer\""));
  EXPECT_TRUE(wait_for_output("closed its port"));
  trace->send_signal(SIGINT);
  const ProcessResult result = trace->wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err.find("warning"), std::string::npos);
  EXPECT_NE(result.err.find("the application's port is " + link), std::string::npos) << result.err;

  const std::string text = read_text(output);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_EQ(text.find("4000123456789010"), std::string::npos);
  EXPECT_EQ(text.find("53 45 43"), std::string::npos);  // "SEC" in hex
  std::vector<std::string> names;
  for (const nlohmann::json& line : json_lines()) {
    EXPECT_TRUE(line.contains("time_ms") && line.contains("direction") && line.contains("break")) << line;
    if (line["direction"] != "proxy") {
      EXPECT_TRUE(line.contains("hex")) << line;
      names.push_back(line["name"]);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"link test", "link test", "write armed", "write answer", "read armed",
                                             "read answer"}));
  const std::vector<nlohmann::json> lines = json_lines();
  EXPECT_EQ(lines.front()["event"], "started");
  EXPECT_EQ(lines.back()["event"], "stopped");
}

TEST_F(TraceProgram, ShowsCardDataWithAWarning) {
  auto trace = start_trace({"--show-card-data", "--output", output, "--quiet"});
  EXPECT_TRUE(trace->wait_for_err(
      [](const std::string& err) { return err.find("warning: --show-card-data") != std::string::npos; },
      scaled(milliseconds(5000))))
      << trace->err();
  ASSERT_NO_FATAL_FAILURE(run_application());
  EXPECT_TRUE(wait_for_output("read answer"));
  trace->send_signal(SIGTERM);
  EXPECT_EQ(trace->wait().exit_code, 0);
  const std::string text = read_text(output);
  EXPECT_NE(text.find("->  write armed: track 1 \"SECRET NAME\", track 2 \"4000123456789010\", track 3 \"\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<-  read answer: track 1 \"SECRET NAME\""), std::string::npos) << text;
}

// "2027-01-02T11:35:07.123+01:30" as seconds since 1970, its offset taken off.
double unix_seconds_of_iso(const std::string& text) {
  std::smatch parts;
  static const std::regex iso(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})([+-])(\d\d):(\d\d))");
  if (!std::regex_match(text, parts, iso)) return 0;
  struct tm fields {};
  fields.tm_year = std::stoi(parts[1]) - 1900;
  fields.tm_mon = std::stoi(parts[2]) - 1;
  fields.tm_mday = std::stoi(parts[3]);
  fields.tm_hour = std::stoi(parts[4]);
  fields.tm_min = std::stoi(parts[5]);
  fields.tm_sec = std::stoi(parts[6]);
  const int offset_s = (parts[8] == "-" ? -1 : 1) * (std::stoi(parts[9]) * 3600 + std::stoi(parts[10]) * 60);
  return static_cast<double>(timegm(&fields) - offset_s) + std::stoi(parts[7]) / 1000.0;
}

double unix_seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The time zone pinned to one with an offset of hours and minutes, so that
// the local time cannot pass for UTC.
TEST_F(TraceProgram, WallTimesAreLocalInTextAndIsoWithTheOffsetInJson) {
  const EnvironmentChanges zone{{"TZ", "<+0130>-01:30"}};
  const double before = unix_seconds_now();
  auto trace = start_trace({"--time", "wall", "--json", "--output", output}, zone);
  ASSERT_NO_FATAL_FAILURE(run_application());
  EXPECT_TRUE(wait_for_output("closed its port"));
  trace->send_signal(SIGINT);
  EXPECT_EQ(trace->wait().exit_code, 0);
  const double after = unix_seconds_now();
  for (const nlohmann::json& line : json_lines()) {
    const std::string time = line.value("time", "");
    EXPECT_TRUE(line.contains("time_ms")) << line;
    ASSERT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+01:30)"))) << line;
    const double at = unix_seconds_of_iso(time);
    EXPECT_GE(at, before - 0.001) << line;
    EXPECT_LE(at, after) << line;
  }

  // In text, the local time of day to the millisecond begins each line.
  std::filesystem::remove(link);
  trace = start_trace({"--time", "wall", "--output", output}, zone);
  ASSERT_NO_FATAL_FAILURE(run_application());
  EXPECT_TRUE(wait_for_output("closed its port"));
  trace->send_signal(SIGINT);
  EXPECT_EQ(trace->wait().exit_code, 0);
  std::istringstream text(read_text(output));
  const std::regex text_line(R"(\d\d:\d\d:\d\d\.\d{3}  (->|<-|--)  .+)");
  std::size_t lines = 0;
  for (std::string line; std::getline(text, line); ++lines) EXPECT_TRUE(std::regex_match(line, text_line)) << line;
  EXPECT_GE(lines, 8u) << read_text(output);
}

TEST_F(TraceProgram, RefusesWhatItCannotServe) {
  write_text(dir.file("file"), "not a link");
  std::filesystem::create_symlink(dir.file("file"), dir.file("someone-elses-link"));
  std::filesystem::create_symlink(device->port_path(), dir.file("device-name"));
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--device", dir.file("none"), "--link", link}, 3, "cannot open " + dir.file("none")},
      {{"--device", device->port_path(), "--link", dir.file("file")}, 3, "exists and is not a symbolic link"},
      {{"--device", device->port_path(), "--link", dir.file("someone-elses-link")},
       3,
       "is a symbolic link to " + dir.file("file")},
      {{"--device", dir.file("device-name"), "--link", dir.file("device-name")}, 2, "--link names the device itself"},
      {{"--device", dir.file("device-name"), "--link", device->port_path()}, 2, "--link names the device itself"},
      {{"--device", device->port_path()}, 2, "--link is required"},
      {{"--device", device->port_path(), "--link", link, "--output", dir.file("no/such/folder")}, 2, "cannot write"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {TAVEX_MSR_TOOL_PATH, "trace"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = run_process(argv, {}, scaled(milliseconds(10000)));
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(read_text(dir.file("file")), "not a link");
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("someone-elses-link")), dir.file("file"));
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("device-name")), device->port_path());
  // The shared --json would close the lines with a document of its own.
  const ProcessResult shared_json =
      run_process({TAVEX_MSR_TOOL_PATH, "--json", "trace", "--device", device->port_path(), "--link", link});
  EXPECT_EQ(shared_json.exit_code, 2);
  EXPECT_NE(shared_json.err.find("give it after trace"), std::string::npos) << shared_json.err;
  EXPECT_FALSE(std::filesystem::exists(link));
}

}  // namespace
}  // namespace tavex::test
