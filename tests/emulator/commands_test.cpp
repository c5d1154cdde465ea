// SPDX-License-Identifier: MIT
// Every command without track data, through the library: the answers, the
// settings the device keeps, and the statuses of bad arguments. Statuses are
// the bytes a device sends: 0x30 success, 0x33 an argument out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "emulator_fixture.h"

namespace tavex::test {
namespace {

using emulator::Armed;

using EmulatorCommands = StartedEmulatorTest;

TEST_F(EmulatorCommands, LinkTestAndRamTestSucceed) {
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  EXPECT_EQ(MSR_Ram_Test(), 0x30);
}

struct LedCase {
  const char* name;
  std::function<int()> call;
  unsigned leds;
  friend void PrintTo(const LedCase& c, std::ostream* os) { *os << c.name; }
};

class EmulatorLeds : public StartedEmulatorTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(EmulatorLeds, KeepsTheLedsLit) {
  EXPECT_EQ(MSR_Yellow_LED_On(), MSR_CMD_OK);
  ASSERT_TRUE(wait_for_state([](const emulator::DeviceState& s) { return s.leds == emulator::led_yellow; }));
  EXPECT_EQ(GetParam().call(), MSR_CMD_OK);
  const unsigned wanted = GetParam().leds;
  EXPECT_TRUE(wait_for_state([wanted](const emulator::DeviceState& s) { return s.leds == wanted; }))
      << "LEDs " << device->state().leds;
  // Kept while other commands come and go.
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  EXPECT_EQ(device->state().leds, wanted);
}

INSTANTIATE_TEST_SUITE_P(Commands, EmulatorLeds,
                         ::testing::Values(LedCase{"AllOff", MSR_All_LED_Off, 0},
                                           LedCase{"AllOn", MSR_All_LED_On,
                                                   emulator::led_green | emulator::led_yellow | emulator::led_red},
                                           LedCase{"Green", MSR_Green_LED_On, emulator::led_green},
                                           LedCase{"Yellow", MSR_Yellow_LED_On, emulator::led_yellow},
                                           LedCase{"Red", MSR_Red_LED_On, emulator::led_red}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(EmulatorCommands, LeadingZerosAreKeptAndReported) {
  int a = 0;
  int b = 0;
  ASSERT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_CMD_OK);
  EXPECT_EQ(a, 61);  // the defaults
  EXPECT_EQ(b, 22);
  EXPECT_EQ(MSR_Set_Leading_Zero(0x3D, 0x2D), 0x30);
  ASSERT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_CMD_OK);
  EXPECT_EQ(a, 61);
  EXPECT_EQ(b, 45);
  EXPECT_EQ(MSR_Set_Leading_Zero(0, 255), 0x30);
  ASSERT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_CMD_OK);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 255);
}

struct BpiCase {
  int selection;
  int status;
  unsigned track1, track2, track3;
  friend void PrintTo(const BpiCase& c, std::ostream* os) { *os << "selection " << c.selection; }
};

class EmulatorBpi : public StartedEmulatorTest, public ::testing::WithParamInterface<BpiCase> {};

TEST_P(EmulatorBpi, SelectsOneTracksDensity) {
  const BpiCase& c = GetParam();
  EXPECT_EQ(MSR_Select_BPI(c.selection), c.status);
  const std::array<unsigned, 3> expected = {c.track1, c.track2, c.track3};
  EXPECT_EQ(device->state().bits_per_inch, expected);
}

INSTANTIATE_TEST_SUITE_P(Selections, EmulatorBpi,
                         ::testing::Values(BpiCase{0x10, 0x30, 75, 75, 210}, BpiCase{0x11, 0x30, 210, 75, 210},
                                           BpiCase{0x21, 0x30, 210, 210, 210}, BpiCase{0x30, 0x30, 210, 75, 75},
                                           BpiCase{0x12, 0x33, 210, 75, 210}, BpiCase{0x41, 0x33, 210, 75, 210},
                                           BpiCase{0x01, 0x33, 210, 75, 210}, BpiCase{0xD2, 0x33, 210, 75, 210}));

TEST_F(EmulatorCommands, BitsPerCharacterAreKeptWhenAllAreValid) {
  EXPECT_EQ(MSR_Set_BPC(8, 6, 5), 0x30);
  EXPECT_EQ(device->state().bits_per_character, (std::array<unsigned, 3>{8, 6, 5}));
  EXPECT_EQ(MSR_Set_BPC(7, 4, 5), 0x33);
  EXPECT_EQ(MSR_Set_BPC(9, 5, 5), 0x33);
  EXPECT_EQ(device->state().bits_per_character, (std::array<unsigned, 3>{8, 6, 5}));
}

TEST_F(EmulatorCommands, CoercivityIsKeptAndReported) {
  unsigned char co = 0;
  ASSERT_EQ(MSR_Get_CoStatus(&co), MSR_CMD_OK);
  EXPECT_EQ(co, 'H');
  EXPECT_EQ(MSR_Set_LoCo(), MSR_CMD_OK);
  ASSERT_EQ(MSR_Get_CoStatus(&co), MSR_CMD_OK);
  EXPECT_EQ(co, 'L');
  EXPECT_FALSE(device->state().high_coercivity);
  EXPECT_EQ(MSR_Set_HiCo(), MSR_CMD_OK);
  ASSERT_EQ(MSR_Get_CoStatus(&co), MSR_CMD_OK);
  EXPECT_EQ(co, 'H');
}

struct IdentityCase {
  const char* name;
  std::optional<char> model;  // the option set, if any
  std::optional<std::string> firmware;
  char reported_model;
  const char* reported_firmware;
  friend void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }
};

class EmulatorIdentity : public EmulatorTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(EmulatorIdentity, ReportsModelAndFirmware) {
  emulator::Options options = quick_options();
  if (GetParam().model) {
    options.model = *GetParam().model;
  }
  if (GetParam().firmware) {
    options.firmware = *GetParam().firmware;
  }
  ASSERT_NO_FATAL_FAILURE(start(options));
  char model = 0;
  ASSERT_EQ(MSR_Get_Device_Model(&model), MSR_CMD_OK);
  EXPECT_EQ(model, GetParam().reported_model);
  char firmware[MSR_FIRMWARE_BUFFER_SIZE] = {};
  ASSERT_EQ(MSR_Get_Firmware_Version(firmware), MSR_CMD_OK);
  EXPECT_STREQ(firmware, GetParam().reported_firmware);
}

INSTANTIATE_TEST_SUITE_P(Options, EmulatorIdentity,
                         ::testing::Values(IdentityCase{"Defaults", {}, {}, '3', "TVX 1.00"},
                                           // A shorter firmware text is padded to 8 characters.
                                           IdentityCase{"Configured", 'Z', "EMU 2.5", 'Z', "EMU 2.5 "}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(EmulatorOptions, UnfitIdentityIsRefused) {
  emulator::Options options;
  options.firmware = "TOO LONG 1";
  EXPECT_THROW(emulator::VirtualDevice{options}, std::runtime_error);
  options.firmware = "OK";
  options.model = '\n';
  EXPECT_THROW(emulator::VirtualDevice{options}, std::runtime_error);
}

TEST_F(EmulatorCommands, EraseWithoutAValidSelectionAnswersAtOnce) {
  for (const int selection : {0, 8, 0x17, 0xFF}) {
    EXPECT_EQ(erase(selection), 0x33) << selection;
    EXPECT_EQ(device->state().armed, Armed::nothing);
  }
}

TEST_F(EmulatorTest, SensorTestAnswersOnTheSwipe) {
  emulator::Options options = quick_options();
  options.swipe_after.reset();
  ASSERT_NO_FATAL_FAILURE(start(options));
  EXPECT_EQ(MSR_Sensor_Test(), MSR_CMD_OK);
  ASSERT_TRUE(device->wait_until_armed(scaled(milliseconds(2000))));
  EXPECT_EQ(device->state().armed, Armed::sensor_test);
  device->swipe();
  EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x30);
}

class ArmedOperation : public EmulatorTest {
 protected:
  void SetUp() override {
    emulator::Options options;
    options.swipe_after.reset();  // the card comes only on swipe()
    ASSERT_NO_FATAL_FAILURE(start(options));
    ASSERT_EQ(MSR_Read(), MSR_CMD_OK);
    ASSERT_TRUE(device->wait_until_armed(scaled(milliseconds(2000))));
  }

  // After the swipe nothing may arrive: the read was cancelled.
  void expect_no_answer_after_swipe() {
    device->swipe();
    std::this_thread::sleep_for(milliseconds(100));
    char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
    EXPECT_EQ(MSR_GetTrackData(t1, t2, t3), MSR_NO_DATA);
    EXPECT_EQ(device->state().armed, Armed::nothing);
  }
};

TEST_F(ArmedOperation, WaitsForTheSwipe) {
  std::this_thread::sleep_for(milliseconds(100));
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(MSR_GetTrackData(t1, t2, t3), MSR_NO_DATA);
  device->swipe();
  EXPECT_EQ(poll_until_answer([&] { return MSR_GetTrackData(t1, t2, t3); }), 0x30);
}

TEST_F(ArmedOperation, EndsOnCancel) {
  EXPECT_EQ(MSR_DoCancel(), MSR_CMD_OK);
  EXPECT_TRUE(wait_for_state([](const emulator::DeviceState& s) { return s.armed == Armed::nothing; }));
  expect_no_answer_after_swipe();
}

TEST_F(ArmedOperation, EndsOnAnyOtherCommand) {
  int a = 0;
  int b = 0;
  EXPECT_EQ(MSR_Check_Leading_Zero(&a, &b), MSR_CMD_OK);
  expect_no_answer_after_swipe();
}

}  // namespace
}  // namespace tavex::test
