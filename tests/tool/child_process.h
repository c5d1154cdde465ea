// SPDX-License-Identifier: MIT
// A program run by a test: its standard input fed from the test, its standard
// output and error collected as it runs, its exit status and run time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tool_under_test.h"

namespace tavex::test {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
};

// Environment changes for a child: a value sets a variable, nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the test's environment changed as given.
  // TAVEX_MSR_PORT is removed unless changes set it, so that a port in the
  // test's own environment cannot leak into a test.
  // stderr_fd, when given, becomes the child's standard error (such as a
  // terminal); err() then stays empty.
  explicit ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {},
                        std::optional<int> stderr_fd = std::nullopt);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_stdin(const std::string& text);
  void close_stdin();
  void send_signal(int signal_number);
  pid_t pid() const noexcept { return pid_; }

  // Waits until the collected output satisfies done, or the time is up;
  // returns whether it did.
  bool wait_for_out(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
  bool wait_for_err(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);

  std::string out() const;
  std::string err() const;

  // Waits for the child to end (killing it after limit) and returns its result.
  ProcessResult wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void collect(int fd, std::string& into);
  bool wait_for(const std::string& text, const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::chrono::steady_clock::time_point started_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  std::thread out_reader_;
  std::thread err_reader_;  // not started when standard error goes elsewhere
  std::optional<ProcessResult> result_;
  const bool windows_lines_ = tool_is_windows();
};

// Runs a program to its end with nothing on its standard input.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tavex::test
