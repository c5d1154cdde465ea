// SPDX-License-Identifier: MIT
// A point in time on a monotonic clock by which an operation must end. The
// clock is a template parameter so that tests can drive it by hand.
#pragma once

#include <chrono>

namespace tavex::link {

template <class Clock = std::chrono::steady_clock>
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

  // The earlier of two deadlines.
  static BasicDeadline earlier(const BasicDeadline& a, const BasicDeadline& b) noexcept {
    return a.end_ <= b.end_ ? a : b;
  }

 private:
  time_point end_;
};

using Deadline = BasicDeadline<>;

}  // namespace tavex::link
