// SPDX-License-Identifier: MIT
// A point in time on a monotonic clock by which an operation must end, and the
// receive time-outs of transport.h, measured on it once for every transport.
// The clock is a template parameter so that tests can drive it by hand; the
// link's own clock is LinkClock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tavexmsr.h"

namespace tavex::link {

template <class Clock>
class BasicDeadline {
 public:
  using time_point = typename Clock::time_point;

  explicit BasicDeadline(std::chrono::milliseconds from_now) noexcept : end_(Clock::now() + from_now) {}

  // Time left, never below zero.
  std::chrono::milliseconds remaining() const noexcept {
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) {
      return std::chrono::milliseconds::zero();
    }
    // Rounded up, so that a wait for the remaining time never ends before the
    // deadline and then spins on a zero time-out.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
  }

  bool expired() const noexcept { return Clock::now() >= end_; }

  // The moment itself, for a clock whose time is simulated.
  time_point end() const noexcept { return end_; }

  // The earlier of two deadlines.
  static BasicDeadline earlier(const BasicDeadline& a, const BasicDeadline& b) noexcept {
    return a.end_ <= b.end_ ? a : b;
  }

  // The receive time-outs (transport.h's receive()). A receive of count bytes
  // that begins now fails at receive(count, answer_end): its total time-out,
  // 1000 ms + 1 ms per byte, or the end of the answer being read, when one is
  // set and comes first. Once a byte has come, it fails at next_byte() of
  // that deadline, taken as the byte comes: the read interval, 100 ms, within
  // the total. One that begins once the answer's end has passed fails at once
  // (answer_over()), even with bytes waiting.
  static BasicDeadline receive(std::size_t count, const std::optional<BasicDeadline>& answer_end) noexcept {
    const std::uint64_t total_ms = MSR_RECEIVE_TIMEOUT_MS + std::uint64_t{MSR_RECEIVE_TIMEOUT_PER_BYTE_MS} * count;
    const BasicDeadline total(std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(total_ms)));
    return answer_end ? earlier(total, *answer_end) : total;
  }
  BasicDeadline next_byte() const noexcept {
    return earlier(*this, BasicDeadline(std::chrono::milliseconds(MSR_RECEIVE_INTERVAL_MS)));
  }
  static bool answer_over(const std::optional<BasicDeadline>& answer_end) noexcept {
    return answer_end && answer_end->expired();
  }

 private:
  time_point end_;
};

// The clock of the link: the monotonic clock of the system (link_clock.cpp)
// in the library, the simulated clock of the line (memory.cpp) on the
// in-memory port. Each build links exactly one, as it links one transport.
struct LinkClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<LinkClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using Deadline = BasicDeadline<LinkClock>;

}  // namespace tavex::link
