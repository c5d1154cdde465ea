// SPDX-License-Identifier: MIT
// Link failures that a pty cannot produce on demand, on the in-memory port: a
// write that fails on an open port, a pending-input query that fails.
#include "link/memory.h"

#include <gtest/gtest.h>

#include "tavexmsr.h"

namespace {

namespace memory = tavex::link::memory;

class MemoryPort : public ::testing::Test {
 protected:
  void SetUp() override {
    memory::reset();
    ASSERT_EQ(MSR_InitComm("memory", 9600), MSR_SUCCESS);
  }
  void TearDown() override { memory::reset(); }
};

TEST_F(MemoryPort, AFailedWriteIsALinkErrorForEveryKindOfCommand) {
  memory::fail_sends(true);
  unsigned char raw[MSR_TRACK_BUFFER_SIZE] = {0};
  EXPECT_EQ(MSR_Reset(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Erase(1), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Write("", "", ""), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Raw_Write(raw, raw, raw), MSR_LINK_ERROR);
  // The answer waiting is not mistaken for a reply to a frame never sent.
  const std::uint8_t answer[] = {0x1B, 0x79};
  memory::device_sends(answer, sizeof answer);
  EXPECT_EQ(MSR_CommTest(), MSR_LINK_ERROR);
}

TEST_F(MemoryPort, AFailedPendingQueryIsALinkErrorForEveryPoll) {
  const std::uint8_t answer[] = {0x1B, 0x30};
  memory::device_sends(answer, sizeof answer);
  memory::fail_pending(true);
  char text[MSR_TRACK_BUFFER_SIZE];
  unsigned char raw[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_GetTrackData(text, text, text), MSR_LINK_ERROR);
  EXPECT_EQ(MSR_Get_RawRead_Data(raw, raw, raw), MSR_LINK_ERROR);
  memory::fail_pending(false);
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), 0x30) << "the answer stayed queued";
}

}  // namespace
