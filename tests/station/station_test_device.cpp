// SPDX-License-Identifier: MIT
// A virtual reader/encoder for the station's tests, played to a plan: the
// k-th card operation armed gets the k-th action of --plan (swipe; blank: a
// blank card is put in the slot, then swiped, so that a read-back differs
// from what was written; hold: no swipe until "swipe" on standard input or a
// cancel). Beyond the plan every operation is swiped. --pace BAUD gives each
// byte its wire time at that rate (a slow device). Prints the port (or
// --link) on its first line, then "armed K OPERATION" for each arming; the
// trace goes to standard error. Ends at end of input or SIGTERM.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "virtual_device.h"

namespace {

using tavex::emulator::Armed;
using tavex::emulator::VirtualDevice;

std::atomic<bool> running{true};

extern "C" void on_term(int) { running.store(false); }

const char* armed_name(Armed armed) {
  switch (armed) {
    case Armed::read:
      return "read";
    case Armed::raw_read:
      return "raw-read";
    case Armed::write:
      return "write";
    case Armed::raw_write:
      return "raw-write";
    case Armed::erase:
      return "erase";
    case Armed::sensor_test:
      return "sensor-test";
    case Armed::nothing:
      break;
  }
  return "nothing";
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  return parts;
}

// The device's trace, passed on to standard error line by line; each frame
// that arms a card operation is queued for the plan.
class TraceLines : public std::streambuf {
 public:
  // The next arming frame seen, waiting up to 100 ms; empty when none came.
  std::string next_arming() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !armings_.empty(); });
    if (armings_.empty()) return {};
    std::string line = armings_.front();
    armings_.pop_front();
    return line;
  }

 protected:
  int overflow(int c) override {
    if (c == EOF) return 0;
    if (c != '\n') {
      line_ += static_cast<char>(c);
      return c;
    }
    std::cerr << line_ << std::endl;
    if (line_.rfind("host> ", 0) == 0 && line_.find("  arm ") != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      armings_.push_back(line_);
      changed_.notify_all();
    }
    line_.clear();
    return c;
  }

 private:
  std::string line_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> armings_;
};

void follow_plan(VirtualDevice& device, TraceLines& trace, const std::vector<std::string>& plan) {
  std::size_t count = 0;
  while (running.load()) {
    if (trace.next_arming().empty()) continue;
    // The line is traced before the frame takes effect; a frame the device
    // refuses at once (data it cannot record) arms nothing.
    if (!device.wait_until_armed(std::chrono::milliseconds(100))) continue;
    const Armed armed = device.state().armed;
    ++count;
    const std::string action = count <= plan.size() ? plan[count - 1] : "swipe";
    std::cout << "armed " << count << " " << armed_name(armed) << std::endl;
    // A moment for the host to show its prompt, as a person would take.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (action == "blank") device.insert_card({});
    if (action != "hold") device.swipe();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string link;
  std::vector<std::string> plan;
  unsigned pace_baud = 0;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string option = argv[index];
    if (option == "--link") link = argv[index + 1];
    if (option == "--plan") plan = split(argv[index + 1]);
    if (option == "--pace") pace_baud = static_cast<unsigned>(std::stoul(argv[index + 1]));
  }
  std::signal(SIGTERM, on_term);
  std::signal(SIGPIPE, SIG_IGN);
  tavex::emulator::Options options;
  options.swipe_after.reset();
  options.pace_baud = pace_baud;
  options.trace = true;
  TraceLines trace;
  std::ostream trace_stream(&trace);
  options.trace_stream = &trace_stream;
  VirtualDevice device(options);
  if (!link.empty()) {
    std::filesystem::remove(link);
    std::filesystem::create_symlink(device.port_path(), link);
  }
  std::cout << (link.empty() ? device.port_path() : link) << std::endl;
  std::thread planner([&] { follow_plan(device, trace, plan); });
  std::thread input([&] {
    for (std::string line; running.load() && std::getline(std::cin, line);) {
      if (line == "swipe") device.swipe();
    }
    running.store(false);
  });
  while (running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  planner.join();
  input.detach();  // blocked in getline; the process ends now
  device.stop();
  if (!link.empty()) std::filesystem::remove(link);
  std::cout.flush();
  _exit(0);
}
