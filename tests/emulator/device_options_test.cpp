// SPDX-License-Identifier: MIT
// The options of the virtual device: the card file across restarts, the
// trace, the swipe on demand, pacing at a bit rate.
#include <gtest/gtest.h>

#include <sstream>

#include "card_file.h"
#include "emulator_fixture.h"
#include "temp_dir.h"

namespace tavex::test {
namespace {

// Statuses are the bytes a device sends: 0x30 success, 0x31 a change not kept.
constexpr int ok = MSR_STATUS_OK;

TEST_F(EmulatorTest, CardFileSurvivesARestart) {
  TempDir dir;
  emulator::Options options = quick_options();
  options.card_file = dir.file("card.json");
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_EQ(write_characters("SAVED", "1234", ""), ok);
  ASSERT_EQ(write_raw({std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{}, {0x00, 0x1B, 0x7F}}), ok);
  MSR_ExitComm();
  device.reset();

  const emulator::Card saved = emulator::load_card_file(options.card_file);
  EXPECT_EQ(saved[2], (std::vector<std::uint8_t>{0x00, 0x1B, 0x7F}));
  ASSERT_NO_FATAL_FAILURE(start(options));
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.tracks[0], "SAVED");
  EXPECT_EQ(read.tracks[1], "1234");
  EXPECT_EQ(read_raw().tracks[2], (std::vector<std::uint8_t>{0x00, 0x1B, 0x7F}));
}

TEST_F(EmulatorTest, CardThatCannotBeSavedFailsTheWriteAndStaysAsItWas) {
  TempDir dir;
  emulator::Options options = quick_options();
  options.card_file = dir.file("no-such-folder/card.json");
  ASSERT_NO_FATAL_FAILURE(start(options));
  EXPECT_EQ(write_characters("LOST", "", ""), 0x31);
  EXPECT_EQ(read_characters().tracks[0], "");
}

TEST_F(EmulatorTest, TraceShowsEachFrameAndReplyDecoded) {
  std::ostringstream trace;
  emulator::Options options = quick_options();
  options.trace = true;
  options.trace_stream = &trace;
  options.swipe_after.reset();
  ASSERT_NO_FATAL_FAILURE(start(options));
  EXPECT_EQ(MSR_Read(), MSR_CMD_OK);
  ASSERT_TRUE(device->wait_until_armed(scaled(milliseconds(2000))));
  EXPECT_EQ(MSR_Reset(), MSR_CMD_OK);
  ASSERT_TRUE(wait_for_state([](const emulator::DeviceState& s) { return s.armed == emulator::Armed::nothing; }));
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  ASSERT_EQ(MSR_Write("AB", "", ""), MSR_CMD_OK);
  device->swipe();
  EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), ok);
  EXPECT_EQ(MSR_Ram_Test(), ok);
  MSR_ExitComm();
  device->stop();  // the trace is complete once the thread is gone
  const std::string lines = trace.str();
  for (const char* expected :
       {"host> 1B 61  reset/cancel\n", "host> 1B 65  link test\n", "device< 1B 79  link test answer\n",
        "host> 1B 72  arm read\n", "host> 1B 77 1B 73 1B 01 41 42 1B 02 1B 03 3F 1C  arm write \"AB\" \"\" \"\"\n",
        "device: card swiped for the write\n", "device< 1B 30  write, status 0x30 success\n", "host> 1B 87  RAM test\n",
        "device< 1B 30  RAM test, status 0x30 success\n"}) {
    EXPECT_NE(lines.find(expected), std::string::npos) << "missing: " << expected << "in:\n" << lines;
  }
}

TEST_F(EmulatorTest, SwipeOnDemandOnly) {
  emulator::Options options = quick_options();
  options.swipe_after.reset();
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_EQ(MSR_Write("ON DEMAND", "", ""), MSR_CMD_OK);
  // Swiped at once, before the frame has even been read: the swipe waits for it.
  device->swipe();
  EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), ok);
  ASSERT_EQ(MSR_Read(), MSR_CMD_OK);
  ASSERT_TRUE(device->wait_until_armed(scaled(milliseconds(2000))));
  std::this_thread::sleep_for(milliseconds(emulator::swipe_grace + milliseconds(100)));
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(MSR_GetTrackData(t1, t2, t3), MSR_NO_DATA);  // no swipe, no card
  device->swipe();
  EXPECT_EQ(poll_until_answer([&] { return MSR_GetTrackData(t1, t2, t3); }), ok);
  EXPECT_STREQ(t1, "ON DEMAND");
}

TEST_F(EmulatorTest, PacingGivesEachByteItsWireTime) {
  emulator::Options options = quick_options();
  options.pace_baud = 300;  // 33 ms a byte
  ASSERT_NO_FATAL_FAILURE(start(options));
  int rc = 0;
  // Two bytes in and two out: about 133 ms.
  const milliseconds took = time_of([&] { rc = MSR_CommTest(); });
  EXPECT_EQ(rc, MSR_CMD_OK);
  EXPECT_GE(took, milliseconds(110));
  EXPECT_LT(took, scaled(milliseconds(1000)));
}

TEST_F(EmulatorTest, PacedCardRoundTripAt9600) {
  emulator::Options options = quick_options();
  options.pace_baud = 9600;
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_EQ(write_characters("PACED AT 9600", "96009600", "1"), ok);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, ok);
  EXPECT_EQ(read.tracks, (std::array<std::string, 3>{"PACED AT 9600", "96009600", "1"}));
}

}  // namespace
}  // namespace tavex::test
