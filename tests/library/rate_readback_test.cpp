// SPDX-License-Identifier: MIT
// The POSIX transport's check of the rate the driver applied, on a pty whose
// driver layer for rates without a standard constant is replaced by one that
// plays a UART driver: it takes every rate and applies what the test says.
// (A pty applies every rate it is given, so it cannot show a driver that
// keeps its old rate; a real 8250 port does, which is what this plays.)
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "case_name.h"
#include "link/posix_speed.h"
#include "link/transport.h"
#include "pty_pair.h"

namespace tavex::link::posix {

namespace {
long driver_rate = -1;   // what the played driver applies; -1: what it is asked
long custom_asked = -1;  // the last rate set through set_custom_speed(), -1: none
}  // namespace

bool set_custom_speed(int /*fd*/, int baud) noexcept {
  custom_asked = baud;
  return true;
}

long applied_rate(int fd) noexcept {
  if (driver_rate >= 0) {
    return driver_rate;
  }
  if (custom_asked >= 0) {
    return custom_asked;
  }
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    return -1;
  }
  return rate_of_standard_speed(cfgetospeed(&settings));
}

}  // namespace tavex::link::posix

namespace tavex::test {
namespace {

struct RateCase {
  std::string name;
  int asked;
  long applied;  // -1: the driver applies what it is asked
  bool configured;
};

class RateReadBack : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateReadBack, ARateTheDriverDoesNotApplyIsAFailure) {
  const RateCase& c = GetParam();
  common::PtyPair pty;
  link::posix::driver_rate = c.applied;
  link::posix::custom_asked = -1;
  link::PortSpace space;
  link::Port& port = link::make_port(space);
  EXPECT_EQ(link::open(port, pty.slave_path().c_str(), c.asked), c.configured);
  EXPECT_TRUE(link::is_open(port)) << "a configuration failure leaves the port open";
  if (!c.configured) {
    EXPECT_EQ(link::last_os_error(port), EINVAL) << "a rate not applied is refused as a rate the driver rejects";
  }
  link::end_port(port);
  link::posix::driver_rate = -1;
}

// The driver of a 16550A keeps 31250 bit/s for rates it cannot make; within
// 2% counts as the rate (a UART divider rarely hits a rate exactly).
INSTANTIATE_TEST_SUITE_P(Rates, RateReadBack,
                         ::testing::Values(RateCase{"StandardRateApplied", 9600, -1, true},
                                           RateCase{"CustomRateApplied", 250000, -1, true},
                                           RateCase{"CustomRateKeptAtTheOldOne", 250000, 31250, false},
                                           RateCase{"MillionKeptAtTheOldOne", 1000000, 31250, false},
                                           RateCase{"OddRateKeptAtTheOldOne", 12345678, 31250, false},
                                           RateCase{"StandardRateKeptAtTheOldOne", 115200, 9600, false},
                                           RateCase{"TwoPercentOffIsTheRate", 250000, 255000, true},
                                           RateCase{"MoreThanTwoPercentOffIsNot", 250000, 255001, false},
                                           RateCase{"RateNotReadable", 250000, 0, false}),
                         CaseName{});

}  // namespace
}  // namespace tavex::test
