// SPDX-License-Identifier: MIT
// The library's check of the characters a track records at its bits per
// character (msr_check_write) and the virtual device's stripe codec, which
// refuses a write it cannot record with status 0x39, are written separately;
// here they must agree on every byte at every setting, so that what the
// check passes the device records and what it refuses the device would
// refuse too.
#include <gtest/gtest.h>

#include <string>

#include "stripe_codec.h"
#include "tavexmsr_device.h"

namespace tavex::test {
namespace {

class CharacterSets : public ::testing::TestWithParam<int> {};

TEST_P(CharacterSets, TheCheckRefusesWhatTheDeviceCannotRecord) {
  const int bits = GetParam();
  const int settings[3] = {bits, bits, bits};
  int track = 0;
  int offset = 0;
  for (int byte = 1; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const bool passes = msr_check_write(text.c_str(), 1, "", 0, "", 0, settings, &track, &offset) == MSR_CHECK_OK;
    EXPECT_EQ(passes, emulator::encodable(text, static_cast<unsigned>(bits))) << "byte " << byte;
  }
}

TEST(CharacterSets, ThePowerOnSettingsAreTheDevicesOwn) {
  const int settings[3] = {MSR_POWER_ON_BPC_TRACK1, MSR_POWER_ON_BPC_TRACK2, MSR_POWER_ON_BPC_TRACK3};
  int track = 0;
  int offset = 0;
  // Letters on track 1, digits on tracks 2 and 3: what a card at power-on holds.
  EXPECT_EQ(msr_check_write("B1234^SMITH", -1, "1234=5678", -1, "0123", -1, settings, &track, &offset), MSR_CHECK_OK);
  EXPECT_EQ(msr_check_write("", -1, "A", -1, "", -1, settings, &track, &offset), MSR_TRACK_NOT_5_BIT);
}

INSTANTIATE_TEST_SUITE_P(EachSetting, CharacterSets, ::testing::Values(5, 6, 7, 8),
                         [](const auto& setting) { return std::to_string(setting.param) + "Bits"; });

}  // namespace
}  // namespace tavex::test
