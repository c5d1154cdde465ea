// SPDX-License-Identifier: MIT
// Each fault mode as the library sees it: a link error or a reply error,
// within the library's time-outs, and a good exchange once the fault is off.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace tavex::test {
namespace {

using emulator::Fault;

struct FaultCase {
  const char* name;
  Fault fault;
  int result;
  milliseconds at_least;  // bounds on how long the link test takes; the upper
  milliseconds below;     // one is stretched by TAVEX_TEST_TIME_SCALE
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class LinkTestUnderFault : public EmulatorTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LinkTestUnderFault, FailsAsTheLibrarySaysWithinItsTimeOuts) {
  emulator::Options options = quick_options();
  options.fault = GetParam().fault;
  ASSERT_NO_FATAL_FAILURE(start(options));
  int rc = 0;
  const milliseconds took = time_of([&] { rc = MSR_CommTest(); });
  EXPECT_EQ(rc, GetParam().result);
  EXPECT_GE(took, GetParam().at_least);
  EXPECT_LT(took, scaled(GetParam().below));
  if (GetParam().fault == Fault::line_drop) {
    EXPECT_FALSE(device->serving());
    return;
  }
  // Once the fault stops, the next exchange is good: nothing of the bad one
  // is left on the line.
  device->set_fault(Fault::none);
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LinkTestUnderFault,
    ::testing::Values(
        // 1000 ms + 1 ms per byte with nothing at all.
        FaultCase{"NoAnswer", Fault::no_answer, MSR_LINK_ERROR, milliseconds(950), milliseconds(3000)},
        // ESC and then silence: the interval time-out of 100 ms.
        FaultCase{"ShortReply", Fault::short_reply, MSR_LINK_ERROR, milliseconds(90), milliseconds(1500)},
        FaultCase{"Garbage", Fault::garbage_first, MSR_REPLY_ERROR, milliseconds(0), milliseconds(1000)},
        FaultCase{"LineDrop", Fault::line_drop, MSR_LINK_ERROR, milliseconds(0), milliseconds(1500)},
        FaultCase{"Trickle", Fault::trickle, MSR_LINK_ERROR, milliseconds(90), milliseconds(1500)}),
    [](const auto& named) { return std::string(named.param.name); });

struct CardFaultCase {
  const char* name;
  Fault fault;
  int result;
  // The library takes a character read's answer a byte at a time, each byte
  // with a time-out of its own; bytes that trickle fail it at the poll's
  // overall limit (1810 ms at 9600 bit/s), which this card's answer of 17
  // bytes 150 ms apart outlasts.
  int character_read_result;
  friend void PrintTo(const CardFaultCase& c, std::ostream* os) { *os << c.name; }
};

class CardAnswerUnderFault : public StartedEmulatorTest, public ::testing::WithParamInterface<CardFaultCase> {};

TEST_P(CardAnswerUnderFault, ReadAndWritePollsFail) {
  // Little on the card: under trickle each byte of an answer takes 150 ms.
  ASSERT_EQ(write_characters("", "12345", ""), 0x30);
  device->set_fault(GetParam().fault);
  EXPECT_EQ(read_characters().status, GetParam().character_read_result);
  EXPECT_EQ(read_raw().status, GetParam().result);
  EXPECT_EQ(write_characters("X", "", ""), GetParam().result);
  device->set_fault(Fault::none);
  EXPECT_EQ(read_characters().tracks, (std::array<std::string, 3>{"X", "12345", ""}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CardAnswerUnderFault,
    ::testing::Values(CardFaultCase{"ShortReply", Fault::short_reply, MSR_LINK_ERROR, MSR_LINK_ERROR},
                      CardFaultCase{"Garbage", Fault::garbage_first, MSR_REPLY_ERROR, MSR_REPLY_ERROR},
                      CardFaultCase{"Trickle", Fault::trickle, MSR_LINK_ERROR, MSR_LINK_ERROR}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(EmulatorTest, LineDropInTheMiddleOfACardAnswer) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(write_characters("ABC", "123", "456"), 0x30);
  device->set_fault(Fault::line_drop);
  EXPECT_EQ(read_characters().status, MSR_LINK_ERROR);
  EXPECT_FALSE(device->serving());
  EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
}

}  // namespace
}  // namespace tavex::test
