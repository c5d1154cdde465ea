// SPDX-License-Identifier: MIT
// A virtual encoder in a process of its own (tavex-msr-emulator --trace), as
// the batch jobs' tests drive several at once; and what its trace says was
// written on its card.
#pragma once

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "time_scale.h"

namespace tavex::test {

class EmulatorProcess {
 public:
  // A swipe delay of on_enter: the card is swiped when the test says so
  // (swipe()), not by itself.
  static constexpr int on_enter = -1;
  explicit EmulatorProcess(int swipe_after_ms, const std::vector<std::string>& extra = {},
                           const EnvironmentChanges& environment = {})
      : process_(arguments(swipe_after_ms, extra), environment) {
    const bool started = process_.wait_for_out(
        [](const std::string& out) { return out.find('\n') != std::string::npos; }, scaled(std::chrono::seconds(10)));
    if (!started) throw std::runtime_error("the emulator did not start: " + process_.err());
    port_ = process_.out().substr(0, process_.out().find('\n'));
  }
  const std::string& port() const noexcept { return port_; }
  std::string trace() const { return process_.err(); }
  ChildProcess& process() noexcept { return process_; }
  void swipe() { process_.write_stdin("\n"); }

 private:
  static std::vector<std::string> arguments(int swipe_after_ms, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {TAVEX_MSR_EMULATOR_PATH, "--trace"};
    if (swipe_after_ms == on_enter) {
      argv.push_back("--swipe-on-enter");
    } else {
      argv.insert(argv.end(), {"--swipe-after", std::to_string(swipe_after_ms)});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  ChildProcess process_;
  std::string port_;
};

// The tracks of every write that reached the card, from a device's trace,
// as the trace quotes them ("ONE" "1" ""): an armed write is on the card
// once the card is swiped for it; a frame that comes first ends it unwritten.
inline void count_written(const std::string& trace, std::map<std::string, int>& written) {
  std::istringstream lines(trace);
  std::string armed;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("host> ") == 0) {
      const std::size_t at = line.find("  arm write ");
      armed = at == std::string::npos ? std::string() : line.substr(at + 12);
    } else if (line.find("device: card swiped for the write") != std::string::npos && !armed.empty()) {
      ++written[armed];
      armed.clear();
    }
  }
}

}  // namespace tavex::test
