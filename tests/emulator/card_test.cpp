// SPDX-License-Identifier: MIT
// The virtual card through the library: character and raw round trips, the
// two views of one card, erase, a blank card, data the card cannot take. The
// round trips also run on a real encoder (see emulator_fixture.h). Statuses
// are the bytes a device sends: 0x30 success, 0x31 a track that does not
// decode or a change not kept, 0x39 data the card cannot take.
#include <gtest/gtest.h>

#include <tuple>

#include "emulator_fixture.h"
#include "stripe_codec.h"

namespace tavex::test {
namespace {

using Record = std::vector<std::uint8_t>;

using EmulatorCard = StartedEmulatorTest;

// A round-trip suite's parameter: where it runs, and the case.
template <class Case>
using OnTarget = std::tuple<Target, Case>;

template <class Case>
class RoundTrip : public EmulatorTest, public ::testing::WithParamInterface<OnTarget<Case>> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open(std::get<0>(this->GetParam()))); }
  const Case& the_case() const { return std::get<1>(this->GetParam()); }

  // A write leaves the tracks it has no data for as they were, and a real
  // encoder's card holds whatever the case before left on it: a round trip
  // erases the card first (one swipe more there), so that it passes alone,
  // after any other, and on any card.
  void start_from_a_blank_card() { ASSERT_EQ(this->erase(0x07), 0x30) << "the erase before the case"; }
};

// "Virtual_ThreeTracks", "TestPort_ThreeTracks".
struct TargetAndCaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<OnTarget<Case>>& info) const {
    return std::string(target_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
  }
};

template <class... Cases>
auto on_every_target(Cases... cases) {
  return ::testing::Combine(::testing::Values(Target::virtual_device, Target::test_port), ::testing::Values(cases...));
}

// Three character tracks, for a write.
struct TracksCase {
  const char* name;
  std::array<std::string, 3> tracks;
  friend void PrintTo(const TracksCase& c, std::ostream* os) { *os << c.name; }
};

using CharacterRoundTrip = RoundTrip<TracksCase>;

TEST_P(CharacterRoundTrip, ReadsBackExactlyWhatWasWritten) {
  const auto& t = the_case().tracks;
  ASSERT_NO_FATAL_FAILURE(start_from_a_blank_card());
  ASSERT_EQ(write_characters(t[0], t[1], t[2]), 0x30);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, 0x30);
  EXPECT_EQ(read.tracks, t);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CharacterRoundTrip,
    on_every_target(TracksCase{"ThreeTracks",
                               {"B4000123456789010^DOE/JANE^2512101", "4000123456789010=2512101", "0123=45"}},
                    TracksCase{"OneCharacterEach", {"A", "1", "9"}}, TracksCase{"OnlyTrack2", {"", "12345", ""}},
                    // Track 1 at its longest at 210 bits per inch with 61 leading zeros.
                    TracksCase{"LongTrack1", {std::string(89, 'X'), "", ""}},
                    TracksCase{"Track1Punctuation", {" !\"#$&'()*+,-./:;<=>@[\\]^_", "", ""}}),
    TargetAndCaseName{});

struct RawCase {
  const char* name;
  std::array<Record, 3> records;
  friend void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
};

using RawRoundTrip = RoundTrip<RawCase>;

TEST_P(RawRoundTrip, ReadsBackTheSameBytes) {
  ASSERT_NO_FATAL_FAILURE(start_from_a_blank_card());
  ASSERT_EQ(write_raw(the_case().records), 0x30);
  const RawRead read = read_raw();
  EXPECT_EQ(read.status, 0x30);
  EXPECT_EQ(read.tracks, the_case().records);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, RawRoundTrip,
    on_every_target(RawCase{"FramingBytes", {Record{0x00, 0x1B, 0x3F, 0x1C, 0x01}, Record{0x1B}, Record{0x3F, 0x1C}}},
                    RawCase{"EndMarkSequence", {Record{0x3F, 0x1C, 0x1B, 0x30}, Record{0x00, 0x01}, Record{0xFF}}},
                    RawCase{"SingleZeroByte", {Record{0x00}, Record{}, Record{}}},
                    RawCase{"LongestTracks", {Record(80, 0xA5), Record(28, 0x42), Record(80, 0x5A)}}),
    TargetAndCaseName{});

TEST_F(EmulatorCard, RawAndCharacterViewsAgree) {
  const std::array<std::string, 3> text = {"HELLO WORLD", "0123456789", "42=42"};
  ASSERT_EQ(write_characters(text[0], text[1], text[2]), 0x30);
  const RawRead raw = read_raw();
  ASSERT_EQ(raw.status, 0x30);
  // The raw view is the track's bits as the character encoding laid them out.
  EXPECT_EQ(raw.tracks[1], *emulator::encode_characters(text[1], 5));

  // The raw records written onto a blank card read back as the same characters.
  ASSERT_EQ(erase(0x07), 0x30);
  EXPECT_EQ(read_characters().tracks, (std::array<std::string, 3>{}));
  ASSERT_EQ(write_raw(raw.tracks), 0x30);
  const CharacterRead again = read_characters();
  EXPECT_EQ(again.status, 0x30);
  EXPECT_EQ(again.tracks, text);
}

// An erase selection: a bit per track.
struct SelectionCase {
  const char* name;
  int selection;
  friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }
};

using EraseSelection = RoundTrip<SelectionCase>;

TEST_P(EraseSelection, ClearsTheSelectedTracksOnly) {
  ASSERT_EQ(write_characters("TRACK ONE", "2222", "3333"), 0x30);
  const int selection = the_case().selection;
  ASSERT_EQ(erase(selection), 0x30);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, 0x30);
  EXPECT_EQ(read.tracks[0], (selection & 1) != 0 ? "" : "TRACK ONE");
  EXPECT_EQ(read.tracks[1], (selection & 2) != 0 ? "" : "2222");
  EXPECT_EQ(read.tracks[2], (selection & 4) != 0 ? "" : "3333");
  const RawRead raw = read_raw();
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(raw.tracks[t].empty(), (selection & (1 << t)) != 0) << "track " << t + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(AllSelections, EraseSelection,
                         on_every_target(SelectionCase{"Track1", 1}, SelectionCase{"Track2", 2},
                                         SelectionCase{"Tracks1And2", 3}, SelectionCase{"Track3", 4},
                                         SelectionCase{"Tracks1And3", 5}, SelectionCase{"Tracks2And3", 6},
                                         SelectionCase{"AllTracks", 7}),
                         TargetAndCaseName{});

TEST_F(EmulatorCard, BlankCardReadsAsEmptySections) {
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, 0x30);
  EXPECT_EQ(read.tracks, (std::array<std::string, 3>{}));
  const RawRead raw = read_raw();
  EXPECT_EQ(raw.status, 0x30);
  EXPECT_EQ(raw.tracks, (std::array<Record, 3>{}));
}

TEST_F(EmulatorCard, EmptyTrackInAWriteLeavesTheTrackAsItWas) {
  ASSERT_EQ(write_characters("FIRST", "111", "333"), 0x30);
  ASSERT_EQ(write_characters("", "222", ""), 0x30);
  EXPECT_EQ(read_characters().tracks, (std::array<std::string, 3>{"FIRST", "222", "333"}));
}

class RefusedWrite : public StartedEmulatorTest, public ::testing::WithParamInterface<TracksCase> {};

TEST_P(RefusedWrite, FailsWithoutChangingTheCard) {
  ASSERT_EQ(write_characters("KEEP", "1234", "5678"), 0x30);
  const auto& t = GetParam().tracks;
  EXPECT_EQ(write_characters(t[0], t[1], t[2]), 0x39);
  EXPECT_EQ(read_characters().tracks, (std::array<std::string, 3>{"KEEP", "1234", "5678"}));
}

INSTANTIATE_TEST_SUITE_P(Cards, RefusedWrite,
                         ::testing::Values(TracksCase{"LowerCaseOnTrack1", {"lower", "", ""}},
                                           TracksCase{"LetterOnTrack2", {"", "12A4", ""}},
                                           TracksCase{"EndSentinelInData", {"", "", "12?34"}},
                                           TracksCase{"StartSentinelInData", {"%B123", "", ""}},
                                           TracksCase{"OneBadTrackRefusesAll", {"GOOD", "1234", "x"}},
                                           // 75 bits per inch: 252 bits, 22 of them leading zeros.
                                           TracksCase{"TooLongForTrack2Density", {"", std::string(44, '1'), ""}}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(EmulatorCard, DensityAndLeadingZerosSetWhatFits) {
  const std::string long_track2(44, '7');
  EXPECT_EQ(write_characters("", long_track2, ""), 0x39);
  EXPECT_EQ(MSR_Select_BPI(0x21), 0x30);  // track 2 at 210 bits per inch
  EXPECT_EQ(write_characters("", long_track2, ""), 0x30);
  EXPECT_EQ(MSR_Set_Leading_Zero(61, 255), 0x30);
  EXPECT_EQ(write_characters("", std::string(92, '7'), ""), 0x39);
  EXPECT_EQ(read_characters().tracks[1], long_track2);
}

TEST_F(EmulatorCard, BitsPerCharacterChooseTheCharacterSet) {
  ASSERT_EQ(MSR_Set_BPC(8, 5, 5), 0x30);
  ASSERT_EQ(write_characters("lower case ~", "", ""), 0x30);
  EXPECT_EQ(read_characters().tracks[0], "lower case ~");
  // Read at another setting than it was written with, the track does not decode.
  ASSERT_EQ(MSR_Set_BPC(7, 5, 5), 0x30);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, 0x31);
  EXPECT_EQ(read.tracks[0], "");
}

TEST_F(EmulatorCard, TrackThatDoesNotDecodeFailsTheReadAndOnlyThatTrackIsEmpty) {
  ASSERT_EQ(write_characters("NAME", "", "987"), 0x30);
  ASSERT_EQ(write_raw({Record{}, Record{0xFF, 0xFF, 0xFF}, Record{}}), 0x30);
  const CharacterRead read = read_characters();
  EXPECT_EQ(read.status, 0x31);
  EXPECT_EQ(read.tracks, (std::array<std::string, 3>{"NAME", "", "987"}));
  // The raw view still shows what is on the stripe.
  EXPECT_EQ(read_raw().tracks[1], (Record{0xFF, 0xFF, 0xFF}));
}

TEST_F(EmulatorCard, RawWriteTooLongForTheDensityIsRefused) {
  EXPECT_EQ(write_raw({Record(81, 0x11), Record{}, Record{}}), 0x39);
  EXPECT_EQ(read_raw().tracks[0], Record{});
}

}  // namespace
}  // namespace tavex::test
