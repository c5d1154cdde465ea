// SPDX-License-Identifier: MIT
// The two ends of the proxy: the real device, opened for exclusive use, and a
// new pseudo-terminal for the application, reached through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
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
// path never dangles half-made). Only a symbolic link to a pseudo-terminal,
// or to nothing, is ever replaced. The destructor closes the pty, which hangs
// up an application that has the slave open, and removes the link if it
// still leads to this pty.
//
// The master is in packet mode, and the slave starts with external
// processing (EXTPROC) on: then every change the application makes to its
// settings comes to the master as a notice, read like the application's
// bytes, and the proxy reads the settings only then. An application that
// turns EXTPROC off gets its settings followed too: the notices stop, and
// the proxy reads them before each chunk of the application's bytes.
//
// The port keeps a descriptor of the slave itself, and learns of the
// application's opens and closes from inotify. A pty's slave outlives its
// closes while the master is open, and with it the exclusive use that an
// application takes (TIOCEXCL) and does not give back (not every program
// does, and one that crashes cannot): without the port's own descriptor to
// clear it, an application that is not root could never open its port
// again. A real serial port forgets exclusive use at its last close; so does
// this one, in released().
class ApplicationPort {
 public:
  ApplicationPort(const std::string& link_path, const LineSettings& settings);
  ~ApplicationPort();
  ApplicationPort(const ApplicationPort&) = delete;
  ApplicationPort& operator=(const ApplicationPort&) = delete;

  int master() const noexcept { return master_; }

  // What the master holds: the application's bytes, into bytes (at most
  // capacity), and whether a notice before them said that its settings may
  // have changed; neither when nothing was there (the port's own descriptor
  // keeps the line up). A notice is read alone, then the bytes after it.
  struct Input {
    std::size_t count = 0;
    bool settings_notice = false;
  };
  Input read(std::uint8_t* bytes, std::size_t capacity) noexcept;

  const std::string& slave_path() const noexcept { return slave_path_; }

  // Readable when the application opened or closed the slave.
  int events_fd() const noexcept { return events_; }

  // Takes the opens and closes reported so far: whether the application
  // came to have the port open (its first descriptor), and whether it came to
  // have it closed (its last one), since the last call.
  struct Changes {
    bool opened = false;
    bool closed = false;
  };
  Changes take_open_changes();
  bool application_open() const noexcept { return opens_ > 0; }

  // The application's last descriptor closed: its exclusive use ends, and
  // what it left unread is dropped, as on a real port.
  void released() noexcept;

 private:
  void close_all() noexcept;

  int master_ = -1;
  int slave_ = -1;   // the port's own
  int events_ = -1;  // inotify, on the slave
  long opens_ = 0;   // the application's open descriptors
  std::string slave_path_;
  std::string link_path_;
};

}  // namespace tavex::trace
