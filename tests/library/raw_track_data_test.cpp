// SPDX-License-Identifier: MIT
// The three tracks as counted bytes: trimming, the raw write frame, and the
// parse of a raw read answer.
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstring>

#include "peer_fixture.h"

namespace tavex::test {
namespace {

// A counted track buffer filled with a marker beyond its bytes.
struct Counted {
  unsigned char bytes[MSR_TRACK_BUFFER_SIZE];

  explicit Counted(const Bytes& counted) {
    std::memset(bytes, 0xEE, sizeof bytes);
    std::memcpy(bytes, counted.data(), counted.size());
  }
  Bytes contents() const { return Bytes(bytes, bytes + 1 + bytes[0]); }
};

using RawWrite = PeerTest;

TEST_F(RawWrite, TrimsTrailingZeroBytesInPlaceAndSendsTheBlock) {
  peer.expect(bytes_of_hex("1B 6E 1B 73 1B 01 01 AA 1B 02 02 BB CC 1B 03 00 3F 1C")).start();
  Counted t1(bytes_of_hex("03 AA 00 00")), t2(bytes_of_hex("02 BB CC")), t3(bytes_of_hex("00"));
  EXPECT_EQ(MSR_Raw_Write(t1.bytes, t2.bytes, t3.bytes), MSR_CMD_OK);
  EXPECT_EQ(t1.bytes[0], 1);
  EXPECT_EQ(t2.bytes[0], 2);
  EXPECT_EQ(t3.bytes[0], 0);
}

TEST_F(RawWrite, CarriesEveryByteValueAndKeepsALoneZero) {
  peer.expect(bytes_of_hex("1B 6E 1B 73 1B 01 05 00 1B 3F 1C FF 1B 02 01 00 1B 03 03 00 00 3F 3F 1C")).start();
  Counted t1(bytes_of_hex("05 00 1B 3F 1C FF")), t2(bytes_of_hex("01 00")), t3(bytes_of_hex("03 00 00 3F"));
  EXPECT_EQ(MSR_Raw_Write(t1.bytes, t2.bytes, t3.bytes), MSR_CMD_OK);
  EXPECT_EQ(t2.bytes[0], 1);
}

TEST_F(RawWrite, FourHundredNinetySevenBytesFillTheFrame) {
  Bytes first(256, 0x11), second(243, 0x22);
  first[0] = 255;
  second[0] = 242;
  peer.expect(bytes_of_hex("1B 6E 1B 73 1B 01") + first + bytes_of_hex("1B 02") + second +
              bytes_of_hex("1B 03 00 3F 1C"))
      .start();
  Counted t1(first), t2(second), t3(bytes_of_hex("00"));
  EXPECT_EQ(MSR_Raw_Write(t1.bytes, t2.bytes, t3.bytes), MSR_CMD_OK);
}

TEST_F(RawWrite, TooLongOrNullIsRefusedWithTheBuffersUntouched) {
  peer.start();
  Bytes first(256, 0x11), second(244, 0x22);
  first[0] = 255;
  second[0] = 243;
  second.push_back(0);  // trimmed away: the trimmed total still exceeds the frame
  second[0] = 244;
  Counted t1(first), t2(second), t3(bytes_of_hex("00"));
  EXPECT_EQ(MSR_Raw_Write(t1.bytes, t2.bytes, t3.bytes), MSR_PARAM_ERROR);
  EXPECT_EQ(t2.bytes[0], 244) << "not trimmed when refused";
  EXPECT_EQ(MSR_Raw_Write(nullptr, t2.bytes, t3.bytes), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Raw_Write(t1.bytes, nullptr, t3.bytes), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Raw_Write(t1.bytes, t2.bytes, nullptr), MSR_PARAM_ERROR);
}

struct RawParseCase {
  const char* name;
  const char* reply;
  int expected;
  const char* track1;  // counted contents after the call; "EE" when untouched
  const char* track2;
  const char* track3;
};

class RawParse : public PeerTest, public ::testing::WithParamInterface<RawParseCase> {};

TEST_P(RawParse, FillsTheTracksThatArrive) {
  const RawParseCase& c = GetParam();
  peer.send_now(bytes_of_hex(c.reply));
  peer.start();
  Counted t1(bytes_of_hex("EE")), t2(bytes_of_hex("EE")), t3(bytes_of_hex("EE"));
  EXPECT_EQ(MSR_Get_RawRead_Data(t1.bytes, t2.bytes, t3.bytes), c.expected);
  auto shown = [](const Counted& t) { return t.bytes[0] == 0xEE ? std::string("EE") : hex(t.contents()); };
  EXPECT_EQ(shown(t1), c.track1);
  EXPECT_EQ(shown(t2), c.track2);
  EXPECT_EQ(shown(t3), c.track3);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RawParse,
    ::testing::Values(
        RawParseCase{"EndMarkAndEscapeAsData", "1B 73 1B 01 02 3F 1B 1B 03 00 3F 1C 1B 30", 0x30, "02 3F 1B", "EE",
                     "00"},
        RawParseCase{"EveryKindOfByte", "1B 73 1B 01 04 00 1B 3F 1C 1B 02 01 FF 1B 03 01 1C 3F 1C 1B 30", 0x30,
                     "04 00 1B 3F 1C", "01 FF", "01 1C"},
        RawParseCase{"OutOfOrder", "1B 73 1B 03 01 33 1B 01 01 31 3F 1C 1B 30", 0x30, "01 31", "EE", "01 33"},
        RawParseCase{"RepeatedKeepsTheLater", "1B 73 1B 02 01 41 1B 02 02 42 43 3F 1C 1B 30", 0x30, "EE", "02 42 43",
                     "EE"},
        RawParseCase{"StrayBytesBetweenSectionsSkipped", "1B 73 20 1B 01 01 41 0D 0A 3F 1C 1B 31", 0x31, "01 41", "EE",
                     "EE"},
        RawParseCase{"BytesBeforeTheStatusSkipped", "1B 73 3F 1C 00 41 1B 30", 0x30, "EE", "EE", "EE"},
        RawParseCase{"SecondByteNotExamined", "1B 00 1B 01 01 41 3F 1C 1B 30", 0x30, "01 41", "EE", "EE"},
        RawParseCase{"StatusZero", "1B 73 1B 01 00 3F 1C 1B 00", 0, "00", "EE", "EE"},
        RawParseCase{"TrackNumberFour", "1B 73 1B 01 01 41 1B 04 01 42 3F 1C 1B 30", MSR_REPLY_ERROR, "01 41", "EE",
                     "EE"},
        RawParseCase{"TrackNumberZero", "1B 73 1B 00 01 42 3F 1C 1B 30", MSR_REPLY_ERROR, "EE", "EE", "EE"},
        RawParseCase{"FirstByteNotEscape", "30 73 1B 01 01 41 3F 1C 1B 30", MSR_REPLY_ERROR, "EE", "EE", "EE"},
        RawParseCase{"NoEscapeBeforeStatus", "1B 73 1B 01 01 41 3F 1C", MSR_LINK_ERROR, "01 41", "EE", "EE"},
        RawParseCase{"SectionCutShort", "1B 73 1B 01 05 41 42", MSR_LINK_ERROR, "EE", "EE", "EE"}),
    tavex::test::CaseName{});

using RawRead = PeerTest;

TEST_F(RawRead, FullTracksFillTheirBuffers) {
  Bytes section(256);
  section[0] = 255;
  for (std::size_t i = 1; i < section.size(); ++i) {
    section[i] = static_cast<std::uint8_t>(i);
  }
  peer.send_now(bytes_of_hex("1B 73 1B 01") + section + bytes_of_hex("1B 02") + section + bytes_of_hex("1B 03") +
                section + bytes_of_hex("3F 1C 1B 30"));
  peer.start();
  Counted t1(bytes_of_hex("00")), t2(bytes_of_hex("00")), t3(bytes_of_hex("00"));
  EXPECT_EQ(MSR_Get_RawRead_Data(t1.bytes, t2.bytes, t3.bytes), 0x30);
  EXPECT_EQ(t1.contents(), section);
  EXPECT_EQ(t2.contents(), section);
  EXPECT_EQ(t3.contents(), section);
}

TEST_F(RawRead, AnAnswerThatNeverEndsIsAReplyError) {
  peer.send_now(bytes_of_hex("1B 73") + Bytes(2100, 0x41));
  peer.start();
  Counted t1(bytes_of_hex("00")), t2(bytes_of_hex("00")), t3(bytes_of_hex("00"));
  EXPECT_EQ(MSR_Get_RawRead_Data(t1.bytes, t2.bytes, t3.bytes), MSR_REPLY_ERROR);
}

// Stray bytes, each within the 100 ms of one receive, for longer than the raw
// poll's overall limit (3134 ms at 9600 bit/s).
TEST_F(RawRead, TrickledAnswerEndsAtTheOverallLimit) {
  peer.send_now(bytes_of_hex("1B 73"));
  peer.send_slowly(Bytes(60, 0x41), milliseconds(90)).expect(bytes_of_hex("1B 61")).start();
  Counted t1(bytes_of_hex("00")), t2(bytes_of_hex("00")), t3(bytes_of_hex("00"));
  int result = 0;
  const auto took = time_of([&] { result = MSR_Get_RawRead_Data(t1.bytes, t2.bytes, t3.bytes); });
  EXPECT_EQ(result, MSR_LINK_ERROR);
  EXPECT_GE(took, milliseconds(3000));
  EXPECT_LT(took, milliseconds(4800)) << "the trickle alone lasts 5.4 s";
  EXPECT_EQ(MSR_Reset(), MSR_CMD_OK);  // discards the rest of the answer
}

TEST_F(RawRead, NullBufferReadsNothingAndLeavesTheAnswerQueued) {
  peer.send_now(bytes_of_hex("1B 73 1B 01 01 41 3F 1C 1B 30"));
  peer.start();
  Counted t1(bytes_of_hex("00")), t2(bytes_of_hex("00")), t3(bytes_of_hex("00"));
  EXPECT_EQ(MSR_Get_RawRead_Data(nullptr, t2.bytes, t3.bytes), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Get_RawRead_Data(t1.bytes, t2.bytes, nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Get_RawRead_Data(t1.bytes, t2.bytes, t3.bytes), 0x30);
  EXPECT_EQ(t1.contents(), bytes_of_hex("01 41"));
}

}  // namespace
}  // namespace tavex::test
