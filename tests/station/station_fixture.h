// SPDX-License-Identifier: MIT
// The station's end-to-end tests: the built tavex-msr, the test device played
// to a plan, and a real HTTP client.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "tool_under_test.h"

namespace tavex::test {

// A folder of its own for a test's files, removed afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// station_test_device on a symlink; see that program for the plan. A
// pace_baud other than 0 makes it a slow device: each byte takes its wire
// time at that rate.
class TestDevice {
 public:
  TestDevice(const std::string& link, const std::string& plan = "", unsigned pace_baud = 0);
  ~TestDevice();
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  // The name the tool under test opens it by (see tool_under_test.h).
  const std::string& port() const noexcept { return tool_port_->name(); }
  std::string trace() const { return process_.err(); }
  // Waits until the device has got a frame of exactly these bytes ("1B 61")
  // as the host's frame number `from` (from 0) or later, and gives its
  // number; nullopt when none came in time. The trace keeps the order the
  // device got the frames in, so once a marker frame is there, everything
  // the host sent before it is there too: count up to the marker, never
  // after a sleep. Link tests are not numbered: an idle station sends them
  // at any time (its device watch), so a count of what a request sent
  // leaves them out; host_frames() has them.
  std::optional<std::size_t> wait_frame(const std::string& bytes, std::size_t from,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Every frame the host sent so far, link tests included, as hex pairs.
  std::vector<std::string> host_frames() const;
  // Waits for the k-th arming ("armed K OPERATION").
  bool wait_armed(int k, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The same, and that it armed this operation ("write", "read").
  bool wait_armed(int k, const std::string& operation, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for text in the trace.
  bool wait_trace(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void swipe() { process_.write_stdin("swipe\n"); }
  // Unplugs it: the program ends and its port goes away.
  void unplug();

 private:
  ChildProcess process_;
  std::string port_;
  std::unique_ptr<ToolPort> tool_port_;
};

class StationClient;

// Sends the marker through the station with the right token: a cancel with
// nothing armed, one frame that changes nothing a test looks at (a request
// that the station follows with queries of its own, such as the LEDs, would
// not do). Waits until the device has got it as the host's frame number
// `from` or later and gives its number, so that a test counts what came
// before it; a failure of its own when the marker never came.
std::size_t mark(StationClient& client, TestDevice& device, std::size_t from);

// tavex-msr with these arguments, to its end.
ProcessResult run_tool(const std::vector<std::string>& arguments);
std::string describe(const std::vector<std::string>& arguments, const ProcessResult& result);

// `tavex-msr --port PORT serve --listen 127.0.0.1:0`, with the address it printed.
// The port is a pty's path (or "virtual"); the tool under test opens it by
// its ToolPort name.
class Station {
 public:
  explicit Station(const std::string& port, const std::vector<std::string>& extra = {},
                   const EnvironmentChanges& changes = {});
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The name the station opens the device by (see tool_under_test.h).
  const std::string& port() const noexcept { return port_.name(); }
  int http_port() const noexcept { return http_port_; }
  const std::string& token() const noexcept { return token_; }
  const std::string& url() const noexcept { return url_; }
  void send_signal(int signal_number) { process_.send_signal(signal_number); }
  // The process started: the tool itself on Linux, a launcher under Wine.
  pid_t pid() const noexcept { return process_.pid(); }
  ProcessResult wait() { return process_.wait(std::chrono::seconds(10)); }
  // What it printed on standard error so far; waiting for it.
  std::string err() const { return process_.err(); }
  bool wait_for_err(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    return process_.wait_for_err(done, limit);
  }

 private:
  ToolPort port_;
  ChildProcess process_;
  std::string url_;
  std::string token_;
  int http_port_ = 0;
};

}  // namespace tavex::test
