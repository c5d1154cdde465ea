// SPDX-License-Identifier: MIT
// The virtual card through the library: character and raw round trips, the
// two views of one card, erase, a blank card, data the card cannot take.
#include <gtest/gtest.h>

#include "device_status.h"
#include "emulator_fixture.h"
#include "stripe_codec.h"

namespace tavex::test {
namespace {

using emulator::DeviceStatus;
using Record = std::vector<std::uint8_t>;

constexpr int ok = static_cast<int>(DeviceStatus::ok);

using EmulatorCard = StartedEmulatorTest;

struct CharacterCase {
  const char* name;
  std::array<std::string, 3> tracks;
  friend void PrintTo(const CharacterCase& c, std::ostream* os) { *os << c.name; }
};

class CharacterRoundTrip : public StartedEmulatorTest, public ::testing::WithParamInterface<CharacterCase> {};

TEST_P(CharacterRoundTrip, ReadsBackExactlyWhatWasWritten) {
  const auto& t = GetParam().tracks;
  ASSERT_EQ(write_characters(t[0], t[1], t[2]), ok);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, ok);
  EXPECT_EQ(read.tracks, t);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CharacterRoundTrip,
    ::testing::Values(
        CharacterCase{"ThreeTracks", {"B4000123456789010^DOE/JANE^2512101", "4000123456789010=2512101", "0123=45"}},
        CharacterCase{"OneCharacterEach", {"A", "1", "9"}},
        CharacterCase{"OnlyTrack2", {"", "12345", ""}},
        // Track 1 at its longest at 210 bits per inch with 61 leading zeros.
        CharacterCase{"LongTrack1", {std::string(89, 'X'), "", ""}},
        CharacterCase{"Track1Punctuation", {" !\"#$&'()*+,-./:;<=>@[\\]^_", "", ""}}),
    [](const auto& named) { return std::string(named.param.name); });

struct RawCase {
  const char* name;
  std::array<Record, 3> records;
  friend void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
};

class RawRoundTrip : public StartedEmulatorTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawRoundTrip, ReadsBackTheSameBytes) {
  ASSERT_EQ(write_raw(GetParam().records), ok);
  const RawRead read = read_raw();
  EXPECT_EQ(read.status, ok);
  EXPECT_EQ(read.tracks, GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, RawRoundTrip,
    ::testing::Values(RawCase{"FramingBytes", {Record{0x00, 0x1B, 0x3F, 0x1C, 0x01}, Record{0x1B}, Record{0x3F, 0x1C}}},
                      RawCase{"EndMarkSequence", {Record{0x3F, 0x1C, 0x1B, 0x30}, Record{0x00, 0x01}, Record{0xFF}}},
                      RawCase{"SingleZeroByte", {Record{0x00}, Record{}, Record{}}},
                      RawCase{"LongestTracks", {Record(80, 0xA5), Record(28, 0x42), Record(80, 0x5A)}}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(EmulatorCard, RawAndCharacterViewsAgree) {
  const std::array<std::string, 3> text = {"HELLO WORLD", "0123456789", "42=42"};
  ASSERT_EQ(write_characters(text[0], text[1], text[2]), ok);
  const RawRead raw = read_raw();
  ASSERT_EQ(raw.status, ok);
  // The raw view is the track's bits as the character encoding laid them out.
  EXPECT_EQ(raw.tracks[1], *emulator::encode_characters(text[1], 5));

  // The raw records written onto a blank card read back as the same characters.
  ASSERT_EQ(erase(0x07), ok);
  EXPECT_EQ(read_characters().tracks, (std::array<std::string, 3>{}));
  ASSERT_EQ(write_raw(raw.tracks), ok);
  const CharacterRead again = read_characters();
  EXPECT_EQ(again.status, ok);
  EXPECT_EQ(again.tracks, text);
}

class EraseSelection : public StartedEmulatorTest, public ::testing::WithParamInterface<int> {};

TEST_P(EraseSelection, ClearsTheSelectedTracksOnly) {
  ASSERT_EQ(write_characters("TRACK ONE", "2222", "3333"), ok);
  const int selection = GetParam();
  ASSERT_EQ(erase(selection), ok);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, ok);
  EXPECT_EQ(read.tracks[0], (selection & 1) != 0 ? "" : "TRACK ONE");
  EXPECT_EQ(read.tracks[1], (selection & 2) != 0 ? "" : "2222");
  EXPECT_EQ(read.tracks[2], (selection & 4) != 0 ? "" : "3333");
  const RawRead raw = read_raw();
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(raw.tracks[t].empty(), (selection & (1 << t)) != 0) << "track " << t + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(AllSelections, EraseSelection, ::testing::Range(1, 8));

TEST_F(EmulatorCard, BlankCardReadsAsEmptySections) {
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, ok);
  EXPECT_EQ(read.tracks, (std::array<std::string, 3>{}));
  const RawRead raw = read_raw();
  EXPECT_EQ(raw.status, ok);
  EXPECT_EQ(raw.tracks, (std::array<Record, 3>{}));
}

TEST_F(EmulatorCard, EmptyTrackInAWriteLeavesTheTrackAsItWas) {
  ASSERT_EQ(write_characters("FIRST", "111", "333"), ok);
  ASSERT_EQ(write_characters("", "222", ""), ok);
  EXPECT_EQ(read_characters().tracks, (std::array<std::string, 3>{"FIRST", "222", "333"}));
}

struct RefusedCase {
  const char* name;
  std::array<std::string, 3> tracks;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedWrite : public StartedEmulatorTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedWrite, FailsWithoutChangingTheCard) {
  ASSERT_EQ(write_characters("KEEP", "1234", "5678"), ok);
  const auto& t = GetParam().tracks;
  EXPECT_EQ(write_characters(t[0], t[1], t[2]), static_cast<int>(DeviceStatus::not_encodable));
  EXPECT_EQ(read_characters().tracks, (std::array<std::string, 3>{"KEEP", "1234", "5678"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, RefusedWrite,
    ::testing::Values(RefusedCase{"LowerCaseOnTrack1", {"lower", "", ""}},
                      RefusedCase{"LetterOnTrack2", {"", "12A4", ""}},
                      RefusedCase{"EndSentinelInData", {"", "", "12?34"}},
                      RefusedCase{"StartSentinelInData", {"%B123", "", ""}},
                      RefusedCase{"OneBadTrackRefusesAll", {"GOOD", "1234", "x"}},
                      // 75 bits per inch: 252 bits, 22 of them leading zeros.
                      RefusedCase{"TooLongForTrack2Density", {"", std::string(44, '1'), ""}}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(EmulatorCard, DensityAndLeadingZerosSetWhatFits) {
  const std::string long_track2(44, '7');
  EXPECT_EQ(write_characters("", long_track2, ""), static_cast<int>(DeviceStatus::not_encodable));
  EXPECT_EQ(MSR_Select_BPI(0x21), ok);  // track 2 at 210 bits per inch
  EXPECT_EQ(write_characters("", long_track2, ""), ok);
  EXPECT_EQ(MSR_Set_Leading_Zero(61, 255), ok);
  EXPECT_EQ(write_characters("", std::string(92, '7'), ""), static_cast<int>(DeviceStatus::not_encodable));
  EXPECT_EQ(read_characters().tracks[1], long_track2);
}

TEST_F(EmulatorCard, BitsPerCharacterChooseTheCharacterSet) {
  ASSERT_EQ(MSR_Set_BPC(8, 5, 5), ok);
  ASSERT_EQ(write_characters("lower case ~", "", ""), ok);
  EXPECT_EQ(read_characters().tracks[0], "lower case ~");
  // Read at another setting than it was written with, the track does not decode.
  ASSERT_EQ(MSR_Set_BPC(7, 5, 5), ok);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, static_cast<int>(DeviceStatus::read_write_error));
  EXPECT_EQ(read.tracks[0], "");
}

TEST_F(EmulatorCard, TrackThatDoesNotDecodeFailsTheReadAndOnlyThatTrackIsEmpty) {
  ASSERT_EQ(write_characters("NAME", "", "987"), ok);
  ASSERT_EQ(write_raw({Record{}, Record{0xFF, 0xFF, 0xFF}, Record{}}), ok);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, static_cast<int>(DeviceStatus::read_write_error));
  EXPECT_EQ(read.tracks, (std::array<std::string, 3>{"NAME", "", "987"}));
  // The raw view still shows what is on the stripe.
  EXPECT_EQ(read_raw().tracks[1], (Record{0xFF, 0xFF, 0xFF}));
}

TEST_F(EmulatorCard, RawWriteTooLongForTheDensityIsRefused) {
  EXPECT_EQ(write_raw({Record(81, 0x11), Record{}, Record{}}), static_cast<int>(DeviceStatus::not_encodable));
  EXPECT_EQ(read_raw().tracks[0], Record{});
}

}  // namespace
}  // namespace tavex::test
