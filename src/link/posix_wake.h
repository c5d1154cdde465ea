// SPDX-License-Identifier: MIT
// The wake-up descriptor of a POSIX port, which sits in the same poll() as the
// port, so that another thread or a signal handler can end a wait at once: an
// eventfd on Linux (posix_wake_linux.cpp), one descriptor, and a non-blocking
// self-pipe elsewhere (posix_wake_other.cpp), two. Readable while an
// interrupt has not been used up yet.
#pragma once

namespace tavex::link::posix {

class WakeUp {
 public:
  // Makes the descriptor if it is not there yet. False, with errno set, when
  // the system has no descriptors to spare.
  bool make() noexcept;

  // Closes the descriptor.
  void end() noexcept;

  // The descriptor to poll for POLLIN; -1 before make().
  int fd() const noexcept { return read_fd_; }

  // Records an interrupt: one write(), async-signal-safe, never blocks (one
  // that does not fit adds nothing to those already there). errno is left as
  // it was.
  void signal() const noexcept;

  // Takes every interrupt recorded; true if there was one.
  bool take() const noexcept;

 private:
  // The same descriptor for an eventfd.
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace tavex::link::posix
