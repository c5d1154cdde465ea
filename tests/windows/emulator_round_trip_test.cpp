// SPDX-License-Identifier: MIT
// Card round trips through the DLL under Wine, against the virtual
// reader/encoder that runs natively on COM6's pty (see wine-run): a write and
// a read of character tracks, and of raw tracks, each collected by polling.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tavexmsr.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

constexpr char emulator_port[] = "COM6";
constexpr int device_ok = MSR_STATUS_OK;

// Calls poll until it returns something other than MSR_NO_DATA, for at most
// five seconds (the device swipes the card 50 ms after an operation is armed).
int poll_until_answer(const std::function<int()>& poll) {
  const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(5));
  int result = MSR_NO_DATA;
  while ((result = poll()) == MSR_NO_DATA && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  return result;
}

class EmulatorRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MSR_InitComm(emulator_port, 9600), MSR_SUCCESS) << "the virtual reader/encoder on " << emulator_port;
    ASSERT_EQ(MSR_CommTest(), MSR_CMD_OK);
    ASSERT_EQ(MSR_Erase(0x07), MSR_CMD_OK);
    ASSERT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), device_ok);
  }
  void TearDown() override { MSR_ExitComm(); }
};

TEST_F(EmulatorRoundTrip, CharacterTracksReadBackAsWritten) {
  const char* tracks[3] = {"B4000123456789010^DOE/JANE^2512101", "4000123456789010=2512101", "0123=45"};
  ASSERT_EQ(MSR_Write(tracks[0], tracks[1], tracks[2]), MSR_CMD_OK);
  ASSERT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), device_ok);

  ASSERT_EQ(MSR_Read(), MSR_CMD_OK);
  char t1[MSR_TRACK_BUFFER_SIZE] = "";
  char t2[MSR_TRACK_BUFFER_SIZE] = "";
  char t3[MSR_TRACK_BUFFER_SIZE] = "";
  EXPECT_EQ(poll_until_answer([&] { return MSR_GetTrackData(t1, t2, t3); }), device_ok);
  EXPECT_STREQ(t1, tracks[0]);
  EXPECT_STREQ(t2, tracks[1]);
  EXPECT_STREQ(t3, tracks[2]);
}

TEST_F(EmulatorRoundTrip, RawTracksReadBackAsWritten) {
  // Framing bytes inside the data, and a zero byte of a one-byte track.
  unsigned char w1[MSR_TRACK_BUFFER_SIZE] = {5, 0x00, 0x1B, 0x3F, 0x1C, 0x01};
  unsigned char w2[MSR_TRACK_BUFFER_SIZE] = {1, 0x00};
  unsigned char w3[MSR_TRACK_BUFFER_SIZE] = {2, 0x3F, 0x1C};
  ASSERT_EQ(MSR_Raw_Write(w1, w2, w3), MSR_CMD_OK);
  ASSERT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), device_ok);

  ASSERT_EQ(MSR_Raw_Read(), MSR_CMD_OK);
  unsigned char r1[MSR_TRACK_BUFFER_SIZE] = {};
  unsigned char r2[MSR_TRACK_BUFFER_SIZE] = {};
  unsigned char r3[MSR_TRACK_BUFFER_SIZE] = {};
  EXPECT_EQ(poll_until_answer([&] { return MSR_Get_RawRead_Data(r1, r2, r3); }), device_ok);
  EXPECT_EQ(std::memcmp(r1, w1, 1 + w1[0]), 0);
  EXPECT_EQ(std::memcmp(r2, w2, 1 + w2[0]), 0);
  EXPECT_EQ(std::memcmp(r3, w3, 1 + w3[0]), 0);
}

}  // namespace
}  // namespace tavex::test
