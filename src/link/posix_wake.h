// SPDX-License-Identifier: MIT
// The wake-up descriptor of a POSIX port: a non-blocking self-pipe whose read
// end sits in the same poll() as the port, so that another thread or a signal
// handler can end a wait at once. A byte in the pipe is an interrupt that has
// not been used up yet.
#pragma once

namespace tavex::link::posix {

class WakeUp {
 public:
  // Makes the pipe if it is not there yet. False, with errno set, when the
  // system has no descriptors to spare.
  bool make() noexcept;

  // Closes the pipe.
  void end() noexcept;

  // The descriptor to poll for POLLIN; -1 before make().
  int fd() const noexcept { return read_fd_; }

  // Puts an interrupt in the pipe: one write(), async-signal-safe, never
  // blocks (a full pipe already holds one). errno is left as it was.
  void signal() const noexcept;

  // Takes every interrupt out of the pipe; true if there was one.
  bool take() const noexcept;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace tavex::link::posix
