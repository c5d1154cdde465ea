// SPDX-License-Identifier: MIT
// The bytes that a receive took off the line beyond its answer: what the next
// poll and the next send do with them, and a line that hangs up around them.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace tavex::test {
namespace {

using ReceivedBeyond = DeviceTest;

const Bytes track_answer = bytes_of_hex("1B 73 1B 01 41 42 1B 02 43 1B 03 44 3F 1C 1B 30");

TEST_F(ReceivedBeyond, BytesAfterAnAnswerAreTheNextPollsAnswer) {
  peer.send_now(track_answer + bytes_of_hex("1B 31 1B 32"));
  peer.start();
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  ASSERT_EQ(msr_get_track_data(device, t1, t2, t3), MSR_STATUS_OK);
  EXPECT_EQ(std::string(t1) + "|" + t2 + "|" + t3, "AB|C|D");
  EXPECT_EQ(msr_wait_answer(device, 0), 1) << "the bytes after the answer are waiting";
  EXPECT_EQ(msr_get_write_erase_status(device), 0x31);
  EXPECT_EQ(msr_get_write_erase_status(device), 0x32);
  EXPECT_EQ(msr_get_write_erase_status(device), MSR_NO_DATA) << "every byte was used once";
  EXPECT_EQ(msr_wait_answer(device, 0), MSR_NO_DATA);
}

TEST_F(ReceivedBeyond, WhatAFailedParseLeftIsSeenByTheNextPoll) {
  peer.send_now(bytes_of_hex("30 30 1B 31"));
  peer.start();
  EXPECT_EQ(msr_get_write_erase_status(device), MSR_REPLY_ERROR);
  EXPECT_EQ(msr_get_write_erase_status(device), 0x31);
}

TEST_F(ReceivedBeyond, ASendAfterAPartialParseDiscardsTheRest) {
  // A track answer whose first track never ends: the parse stops at the
  // 256th character, with the rest of the answer read and not used.
  peer.send_now(bytes_of_hex("1B 73 1B 01") + Bytes(300, 'A') + bytes_of_hex("1B 02 1B 03 3F 1C 1B 30"));
  peer.expect(bytes_of_hex("1B 65")).send(bytes_of_hex("1B 79")).start();
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  ASSERT_EQ(msr_get_track_data(device, t1, t2, t3), MSR_REPLY_ERROR);
  ASSERT_EQ(msr_wait_answer(device, 0), 1) << "the rest is still waiting before the send";
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK) << "the reply is read, not the old bytes";
  EXPECT_EQ(msr_get_write_erase_status(device), MSR_NO_DATA) << "nothing of the old answer is left";
}

TEST_F(ReceivedBeyond, AHangUpIsReportedWhileBytesAreHeld) {
  peer.send_now(bytes_of_hex("1B 30 1B 31"));
  ASSERT_EQ(msr_get_write_erase_status(device), 0x30);
  peer.hang_up().start();
  ASSERT_EQ(peer.finish(), "");
  EXPECT_EQ(msr_wait_answer(device, 1000), MSR_LINK_ERROR);
  EXPECT_EQ(msr_get_write_erase_status(device), MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(device), EIO);
}

// The line reads as ended (a read of 0) after part of an answer was taken.
TEST_F(ReceivedBeyond, AnEndOfFileAfterPartOfAnAnswerEndsThePollAtOnce) {
  const Bytes part = bytes_of_hex("1B 73 1B 01 41 42");
  peer.send(part).wait(milliseconds(30)).hang_up();
  peer.start();
  char t1[MSR_TRACK_BUFFER_SIZE] = "unset", t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  ASSERT_EQ(msr_wait_answer(device, 2000), 1);
  int result = 0;
  const auto took = time_of([&] { result = msr_get_track_data(device, t1, t2, t3); });
  EXPECT_EQ(result, MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(device), EIO);
  EXPECT_LT(took, scaled_below(milliseconds(900), milliseconds(1000))) << "no time-out was waited for";
  EXPECT_EQ(msr_get_track_data(device, t1, t2, t3), MSR_LINK_ERROR) << "nothing held survives the hang-up";
}

// A pseudo-terminal whose master closed, with and without bytes in the
// driver's queue: the one query of the driver tells that the line is gone.
TEST_F(ReceivedBeyond, APtyWhoseMasterClosedIsGoneWithOrWithoutQueuedBytes) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "bytes queued" : "queue empty");
    ScriptedPeer other;
    msr_device* d = nullptr;
    ASSERT_EQ(msr_open(other.path().c_str(), 9600, &d), MSR_SUCCESS);
    if (queued) {
      other.send_now(bytes_of_hex("1B 30"));
    }
    other.hang_up().start();
    ASSERT_EQ(other.finish(), "");
    EXPECT_EQ(msr_get_write_erase_status(d), MSR_LINK_ERROR);
    EXPECT_EQ(msr_last_os_error(d), EIO);
    msr_close(d);
  }
  peer.start();
}

}  // namespace
}  // namespace tavex::test
