// SPDX-License-Identifier: MIT
// The two ends of the proxy: the real device, opened for exclusive use, and a
// new pseudo-terminal for the application, reached through a symbolic link.
#pragma once

#include <stdexcept>
#include <string>

#include "line_settings.h"

namespace tavex::trace {

class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The device's serial port: non-blocking, raw, at the given settings, locked
// (an advisory lock, then TIOCEXCL) so that no other program talks to it.
class DevicePort {
 public:
  // Throws PortError with the reason when the port cannot be opened or set.
  DevicePort(const std::string& path, const LineSettings& settings);
  ~DevicePort();
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

// The application's side: the master of a new pty, raw at the given settings,
// with link_path made a symbolic link to its slave (atomically, so that the
// path never dangles half-made). Only a symbolic link is ever replaced. The
// destructor closes the master, which hangs up an application that has the
// slave open, and removes the link if it still leads to this pty.
class ApplicationPort {
 public:
  ApplicationPort(const std::string& link_path, const LineSettings& settings);
  ~ApplicationPort();
  ApplicationPort(const ApplicationPort&) = delete;
  ApplicationPort& operator=(const ApplicationPort&) = delete;

  int master() const noexcept { return master_; }
  const std::string& slave_path() const noexcept { return slave_path_; }

 private:
  int master_ = -1;
  std::string slave_path_;
  std::string link_path_;
};

}  // namespace tavex::trace
