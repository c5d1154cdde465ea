// SPDX-License-Identifier: MIT
// The deadline type, and the receive time-outs that every transport takes
// from it, on a clock the test moves by hand.
#include "link/deadline.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavex::link {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct ManualClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ManualClock>;
  static inline time_point current{};
  static time_point now() noexcept { return current; }
};

using ManualDeadline = BasicDeadline<ManualClock>;

TEST(Deadline, CountsDownAndNeverGoesBelowZero) {
  const ManualDeadline d(milliseconds(100));
  EXPECT_EQ(d.remaining(), milliseconds(100));
  EXPECT_FALSE(d.expired());
  ManualClock::current += milliseconds(60);
  EXPECT_EQ(d.remaining(), milliseconds(40));
  ManualClock::current += milliseconds(40);
  EXPECT_TRUE(d.expired());
  EXPECT_EQ(d.remaining(), milliseconds(0));
  ManualClock::current += milliseconds(500);
  EXPECT_EQ(d.remaining(), milliseconds(0));
}

TEST(Deadline, RoundsAPartialMillisecondUp) {
  const ManualDeadline d(milliseconds(10));
  ManualClock::current += microseconds(9100);
  EXPECT_EQ(d.remaining(), milliseconds(1)) << "a wait for the remainder must not end early and spin";
}

TEST(Deadline, EarlierPicksTheNearerEnd) {
  const ManualDeadline total(milliseconds(1000));
  ManualClock::current += milliseconds(950);
  const ManualDeadline interval(milliseconds(100));
  EXPECT_EQ(ManualDeadline::earlier(total, interval).remaining(), milliseconds(50));
  EXPECT_EQ(ManualDeadline::earlier(interval, total).remaining(), milliseconds(50));
}

// A receive of n bytes: 1000 ms + n ms in all, 100 ms after each byte, never
// beyond the answer's end; once that has passed, none begins.
TEST(Deadline, TheReceiveTimeOutsAndTheAnswersEnd) {
  const ManualDeadline total = ManualDeadline::receive(229, std::nullopt);
  EXPECT_EQ(total.remaining(), milliseconds(1229));
  ManualClock::current += milliseconds(1100);
  EXPECT_EQ(total.next_byte().remaining(), milliseconds(100)) << "the interval, from the byte";
  ManualClock::current += milliseconds(80);
  EXPECT_EQ(total.next_byte().remaining(), milliseconds(49)) << "within the total";

  const std::optional<ManualDeadline> answer_end(ManualDeadline(milliseconds(300)));
  EXPECT_EQ(ManualDeadline::receive(2, answer_end).remaining(), milliseconds(300));
  EXPECT_EQ(ManualDeadline::receive(2, std::nullopt).remaining(), milliseconds(1002));
  EXPECT_FALSE(ManualDeadline::answer_over(answer_end));
  EXPECT_FALSE(ManualDeadline::answer_over(std::nullopt));
  ManualClock::current += milliseconds(300);
  EXPECT_TRUE(ManualDeadline::answer_over(answer_end));
  EXPECT_TRUE(ManualDeadline::receive(0, answer_end).expired());
}

}  // namespace
}  // namespace tavex::link
