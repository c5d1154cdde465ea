// SPDX-License-Identifier: MIT
// The decoding serial proxy: forwards every byte between the device and the
// application's pseudo-terminal as it arrives, keeps the device's line
// settings in step with the application's, and hands what passes to the
// decoder. Faults are reported, never fatal: the device going away (the
// application's side is hung up, and served again once the device is back),
// the application closing and reopening its port, bytes nobody asked for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "decoder.h"
#include "line_settings.h"
#include "ports.h"

namespace tavex::trace {

struct ProxyOptions {
  std::string device_path;
  std::string link_path;
  LineSettings initial;  // both sides start at these
  // How often a device that went away is looked for again.
  std::chrono::milliseconds reopen_interval{250};
  // Applies settings to the device's fd; returns what the driver refused, in
  // words, or an empty string. Tests replace it to play a refusing driver.
  std::function<std::string(int fd, const LineSettings&)> apply_settings = apply_line_settings;
};

class TraceProxy {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the device and creates the application's port; throws PortError
  // naming what failed. Events go to sink, on the thread that calls run().
  TraceProxy(ProxyOptions options, TraceDecoder::Sink sink);
  ~TraceProxy();
  TraceProxy(const TraceProxy&) = delete;
  TraceProxy& operator=(const TraceProxy&) = delete;

  // Serves until stop(); then reports what was held and a last event.
  void run();

  // Ends run() soon; safe from another thread and from a signal handler.
  void stop() noexcept;

  // The application's pty slave (what the link leads to), empty while the
  // device is gone.
  std::string application_path() const;

 private:
  // One turn of the loop; false once stop() was called.
  bool serve_once();
  int poll_timeout(Clock::time_point now) const;
  void on_application_readable(Clock::time_point now);
  void application_closed(Clock::time_point now);
  void on_device_readable(Clock::time_point now);
  void follow_line_settings(Clock::time_point now);
  void device_gone(Clock::time_point now, const std::string& why);
  void try_reopen_device(Clock::time_point now);
  void open_application_port();
  bool write_all(int fd, const std::uint8_t* bytes, std::size_t count);

  ProxyOptions options_;
  TraceDecoder decoder_;
  std::unique_ptr<DevicePort> device_;
  std::unique_ptr<ApplicationPort> application_;
  LineSettings application_settings_;  // as last read from the application's side
  LineSettings device_settings_;       // as last applied to the device
  // Whether a change of the application's settings brings a notice (EXTPROC
  // on, as last read), or they must be read before its bytes go on.
  bool settings_noticed_ = true;
  Clock::time_point next_reopen_{};
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex path_mutex_;
  std::string application_path_;  // guarded by path_mutex_
};

}  // namespace tavex::trace
