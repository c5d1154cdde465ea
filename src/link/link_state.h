// SPDX-License-Identifier: MIT
// What every transport of a port record shares, kept above them by the front
// (port.cpp): the rate the port stands for, the end of the answer being read,
// the error number of the last failure, and the bytes taken off the line that
// no receive has taken yet. Each transport's record holds a reference to it.
#pragma once

#include <atomic>
#include <optional>

#include "link/deadline.h"
#include "link/receive_buffer.h"

namespace tavex::link {

struct LinkState {
  // The rate that open() was given, while the port is open.
  int baud = 0;
  // The end of the answer being read, while a poll reads one.
  std::optional<Deadline> answer_end;
  // Read by msr_last_os_error without the device's lock.
  std::atomic<int> os_error{0};
  // Bytes a read took beyond what its receive asked for; they count as
  // pending, and the next send discards them.
  ReceiveBuffer received;

  // Records why an operation failed and returns the failure.
  bool failed(int error) noexcept {
    os_error = error;
    return false;
  }
};

// interrupt() may run in a signal handler, and msr_last_os_error reads the
// error while another thread works on the port.
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace tavex::link
