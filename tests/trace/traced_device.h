// SPDX-License-Identifier: MIT
// The library -> the trace -> the virtual device: a device on a pty, the proxy
// between it and a link in a folder of the test's own, run on a thread, and
// every event it reports kept for the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../emulator/temp_dir.h"
#include "proxy.h"
#include "trace_lines.h"
#include "tavexmsr.h"
#include "time_scale.h"
#include "virtual_device.h"

namespace tavex::test {

using std::chrono::milliseconds;

class EventLog {
 public:
  void add(trace::TraceEvent event) {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::vector<trace::TraceEvent> all() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  std::size_t size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }

  // Waits until an event after the first `from` satisfies the condition.
  bool wait_for(const std::function<bool(const trace::TraceEvent&)>& condition, std::size_t from = 0,
                milliseconds within = milliseconds(3000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, scaled(within), [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (condition(events_[i])) return true;
      }
      return false;
    });
  }

  // Waits until there are at least count events.
  bool wait_for_count(std::size_t count, milliseconds within = milliseconds(3000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, scaled(within), [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<trace::TraceEvent> events_;
};

// The proxy between a device path and a link, on a thread of its own.
class RunningProxy {
 public:
  // change, when given, adjusts the options before the proxy starts.
  RunningProxy(const std::string& device_path, const std::string& link_path, EventLog& log,
               const std::function<void(trace::ProxyOptions&)>& change = {}) {
    trace::ProxyOptions options;
    options.device_path = device_path;
    options.link_path = link_path;
    options.reopen_interval = milliseconds(20);
    if (change) change(options);
    proxy_ =
        std::make_unique<trace::TraceProxy>(options, [&log](trace::TraceEvent event) { log.add(std::move(event)); });
    thread_ = std::thread([this] { proxy_->run(); });
  }
  ~RunningProxy() {
    proxy_->stop();
    thread_.join();
  }
  RunningProxy(const RunningProxy&) = delete;
  RunningProxy& operator=(const RunningProxy&) = delete;

  trace::TraceProxy& proxy() { return *proxy_; }

 private:
  std::unique_ptr<trace::TraceProxy> proxy_;
  std::thread thread_;
};

class TracedDeviceTest;

// One call of an API and the lines the trace prints for it.
struct ApiRow {
  std::string call;
  std::function<void(TracedDeviceTest&)> run;
  std::vector<std::string> lines;
};

// A virtual device whose card is swiped only when the test says so, traced
// into a string, with the proxy in front of it and the library's port on the link.
class TracedDeviceTest : public ::testing::Test {
 public:
  void SetUp() override {
    emulator::Options options;
    options.swipe_after.reset();
    options.trace = true;
    options.trace_stream = &device_trace;
    device = std::make_unique<emulator::VirtualDevice>(options);
    link = dir.file("msr");
    proxy = std::make_unique<RunningProxy>(device->port_path(), link, log);
    ASSERT_EQ(MSR_InitComm(link.c_str(), 9600), MSR_SUCCESS);
    ASSERT_TRUE(log.wait_for([](const trace::TraceEvent& e) { return e.kind == trace::EventKind::port; }));
  }

  void TearDown() override {
    MSR_ExitComm();
    proxy.reset();
    device.reset();
  }

  // Swipes once the device has the card operation armed.
  void swipe() {
    ASSERT_TRUE(device->wait_until_armed(scaled(milliseconds(2000))));
    device->swipe();
  }

  // Runs each row and checks its lines, in order: the rows share the device.
  void check_rows(const std::vector<ApiRow>& rows) {
    for (const ApiRow& row : rows) {
      SCOPED_TRACE(row.call);
      const std::size_t before = exchanges().size();
      row.run(*this);
      const auto until = std::chrono::steady_clock::now() + scaled(milliseconds(3000));
      while (exchanges().size() < before + row.lines.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(2));
      }
      if (row.lines.empty()) std::this_thread::sleep_for(milliseconds(50));
      std::vector<trace::TraceEvent> got = exchanges();
      got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
      EXPECT_EQ(plain_lines(got), row.lines);
    }
  }

  // The events about the device's exchanges (commands, replies, answers,
  // breaks) from the first `from` on.
  std::vector<trace::TraceEvent> exchanges(std::size_t from = 0) const {
    std::vector<trace::TraceEvent> picked;
    const std::vector<trace::TraceEvent> all = log.all();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].direction != trace::Direction::proxy) picked.push_back(all[i]);
    }
    return picked;
  }

  TempDir dir;
  std::ostringstream device_trace;  // written by the device's thread until it stops
  std::unique_ptr<emulator::VirtualDevice> device;
  std::string link;
  EventLog log;
  std::unique_ptr<RunningProxy> proxy;
};

}  // namespace tavex::test
