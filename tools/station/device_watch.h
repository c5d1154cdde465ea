// SPDX-License-Identifier: MIT
// Keeps an eye on the station's device while nobody uses it. After a few
// seconds without use it sends a link test, and nothing else, never while an
// operation runs or a card is awaited: a device unplugged or switched off
// shows as lost within seconds, not at the next operation. While the link is
// lost it tries to reopen the port (by the same path, or the same stable
// name after a replug), and says so once the device answers again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "station_service.h"

namespace tavex::station {

class DeviceWatch {
 public:
  // How long the device is left idle before each check: with the link
  // test's own second, a lost device shows within 5 s.
  static constexpr std::chrono::milliseconds default_idle{2000};

  explicit DeviceWatch(StationService& service, std::chrono::milliseconds idle = default_idle);
  // Stops watching; a check in progress finishes first (at most a link test's time-out).
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

 private:
  void run();

  StationService& service_;
  std::chrono::milliseconds idle_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is there
};

}  // namespace tavex::station
