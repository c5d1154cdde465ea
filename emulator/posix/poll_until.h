// SPDX-License-Identifier: MIT
// ppoll() until a point in time, or with no limit: the wait of the emulator's
// POSIX links (the pty and the TCP listener), written once.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace tavex::emulator {

// ppoll's result; a time already past polls once without waiting.
inline int poll_until(pollfd* fds, nfds_t count, std::optional<std::chrono::steady_clock::time_point> until) noexcept {
  using Clock = std::chrono::steady_clock;
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (until) {
    const auto left = std::max<Clock::duration>(Clock::duration::zero(), *until - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout_ptr = &timeout;
  }
  return ::ppoll(fds, count, timeout_ptr, nullptr);
}

}  // namespace tavex::emulator
