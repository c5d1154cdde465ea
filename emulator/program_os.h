// SPDX-License-Identifier: MIT
// What tavex-msr-emulator needs of its operating system, one file each:
// posix/program_os.cpp (signals, a pty and its symlink) and
// windows/program_os.cpp (console control events; no ptys there).
#pragma once

#include <memory>
#include <string>

#include "device_options.h"
#include "served_device.h"

namespace tavex::emulator {

// Where the program listens when no --listen is given: empty to serve on a
// pty (POSIX), or an address where there are no ptys (Windows).
std::string default_listen_address();

// How the program is asked to stop: SIGINT or SIGTERM on POSIX; Ctrl+C,
// Ctrl+Break or the console closing on Windows. Made before any device thread
// starts (on POSIX the threads inherit the blocked signals from it).
class StopRequests {
 public:
  StopRequests();  // throws std::runtime_error naming the call that failed
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Returns once a stop is asked; with swipe_on_enter each line on standard
  // input swipes the device meanwhile (until standard input ends).
  void wait(ServedDevice& device, bool swipe_on_enter);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A device served on a pseudo-terminal, with a symlink to it at link (none
// when empty) that goes again with it. Throws std::runtime_error naming the
// cause: no pty (none at all on Windows), a link that cannot be made.
class PtyService {
 public:
  PtyService(const Options& options, const std::string& link);
  ~PtyService();
  PtyService(const PtyService&) = delete;
  PtyService& operator=(const PtyService&) = delete;

  ServedDevice& device() noexcept;
  const std::string& port_path() const noexcept;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tavex::emulator
