// SPDX-License-Identifier: MIT
// The deadline type on a clock the test moves by hand.
#include "link/deadline.h"

#include <gtest/gtest.h>

namespace tavex::link {
namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;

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

}  // namespace
}  // namespace tavex::link
