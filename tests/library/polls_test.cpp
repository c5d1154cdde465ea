// SPDX-License-Identifier: MIT
// The completion poll after a write or an erase, and what every poll and
// command does once the line is gone.
#include <gtest/gtest.h>

#include "case_name.h"

#include <thread>

#include "peer_fixture.h"

namespace tavex::test {
namespace {

using CompletionPoll = PeerTest;

TEST_F(CompletionPoll, ReturnsNoDataAtOnceWhileNothingWaits) {
  peer.start();
  int result = -99;
  const auto took = time_of([&] { result = MSR_Get_Write_Erase_Status(); });
  EXPECT_EQ(result, MSR_NO_DATA);
  EXPECT_LT(took, scaled_below(milliseconds(100), milliseconds(1000)));
}

TEST_F(CompletionPoll, CollectsTheStatusOnceItArrives) {
  peer.expect(bytes_of_hex("1B 63 07")).wait(milliseconds(150)).send(bytes_of_hex("1B 30")).start();
  ASSERT_EQ(MSR_Erase(7), MSR_CMD_OK);
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_NO_DATA) << "the answer has not arrived yet";
  int result = MSR_NO_DATA;
  for (int i = 0; i < 200 && result == MSR_NO_DATA; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    result = MSR_Get_Write_Erase_Status();
  }
  EXPECT_EQ(result, 0x30);
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_NO_DATA) << "the answer was consumed";
}

struct PollReplyCase {
  const char* name;
  const char* waiting;
  int expected;
};

class CompletionPollReply : public PeerTest, public ::testing::WithParamInterface<PollReplyCase> {};

TEST_P(CompletionPollReply, MapsTheWaitingAnswer) {
  peer.send_now(bytes_of_hex(GetParam().waiting));
  peer.start();
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, CompletionPollReply,
                         ::testing::Values(PollReplyCase{"Success", "1B 30", 0x30},
                                           PollReplyCase{"FailureStatus", "1B 31", 0x31},
                                           PollReplyCase{"StatusZeroLooksLikeNoData", "1B 00", 0},
                                           PollReplyCase{"NoEscape", "30 30", MSR_REPLY_ERROR}),
                         tavex::test::CaseName{});

TEST_F(CompletionPoll, ALoneEscapeCommitsToTheReceiveAndTimesOut) {
  peer.send_now(bytes_of_hex("1B"));
  peer.start();
  int result = 0;
  const auto took = time_of([&] { result = MSR_Get_Write_Erase_Status(); });
  EXPECT_EQ(result, MSR_LINK_ERROR);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, scaled(milliseconds(2500)));
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_NO_DATA) << "the ESC was consumed";
}

TEST(PollsWithoutAPort, ReportALinkError) {
  MSR_ExitComm();
  char text[MSR_TRACK_BUFFER_SIZE];
  unsigned char raw[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_GetTrackData(text, text, text), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Get_RawRead_Data(raw, raw, raw), MSR_LINK_ERROR);
}

using LineGone = PeerTest;

TEST_F(LineGone, EveryCallReportsALinkErrorPromptly) {
  peer.hang_up().start();
  peer.finish();
  char text[MSR_TRACK_BUFFER_SIZE];
  unsigned char raw[MSR_TRACK_BUFFER_SIZE] = {0};
  int a = 0, b = 0;
  const auto took = time_of([&] {
    EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_LINK_ERROR);
    EXPECT_EQ(MSR_GetTrackData(text, text, text), MSR_LINK_ERROR);
    EXPECT_EQ(MSR_Get_RawRead_Data(raw, raw, raw), MSR_LINK_ERROR);
    EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR);
    EXPECT_EQ(MSR_Read(), MSR_LINK_ERROR);
    EXPECT_EQ(MSR_Write("a", "", ""), MSR_LINK_ERROR);
    EXPECT_EQ(MSR_Raw_Write(raw, raw, raw), MSR_LINK_ERROR);
    EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
    EXPECT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_LINK_ERROR);
  });
  EXPECT_LT(took, scaled_below(milliseconds(900), milliseconds(1000))) << "a line that is gone is not waited for";
}

TEST_F(LineGone, HangUpInTheMiddleOfAReplyEndsTheReceive) {
  peer.expect(bytes_of_hex("1B 76")).send(bytes_of_hex("1B 41 42")).wait(milliseconds(30)).hang_up().start();
  char firmware[9] = "unset";
  int result = 0;
  const auto took = time_of([&] { result = MSR_Get_Firmware_Version(firmware); });
  EXPECT_EQ(result, MSR_LINK_ERROR);
  EXPECT_STREQ(firmware, "unset");
  EXPECT_LT(took, scaled_below(milliseconds(900), milliseconds(1000)));
}

}  // namespace
}  // namespace tavex::test
