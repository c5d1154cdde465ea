// SPDX-License-Identifier: MIT
// The three tracks as strings: the write frame and the parse of a read answer.
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstring>
#include <string>
#include <thread>

#include "peer_fixture.h"

namespace tavex::test {
namespace {

using TrackWrite = PeerTest;

struct WriteCase {
  const char* name;
  std::string track1, track2, track3;
  const char* frame;
};

class TrackWriteFrame : public PeerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(TrackWriteFrame, CopiesTheStringsAsTheyAre) {
  const WriteCase& c = GetParam();
  peer.expect(bytes_of_hex(c.frame)).start();
  EXPECT_EQ(MSR_Write(c.track1.c_str(), c.track2.c_str(), c.track3.c_str()), MSR_CMD_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TrackWriteFrame,
    ::testing::Values(WriteCase{"OneCharacterAndTwoBlanks", "A", "", "", "1B 77 1B 73 1B 01 41 1B 02 1B 03 3F 1C"},
                      WriteCase{"ThreeTracks", "%B1?", ";12=3?", ";99?",
                                "1B 77 1B 73 1B 01 25 42 31 3F 1B 02 3B 31 32 3D 33 3F 1B 03 3B 39 39 3F 3F 1C"},
                      WriteCase{"EscapeAndEndMarkInside", "a\x1b?", "?", "1?2",
                                "1B 77 1B 73 1B 01 61 1B 3F 1B 02 3F 1B 03 31 3F 32 3F 1C"}),
    tavex::test::CaseName{});

TEST_F(TrackWrite, FiveHundredCharactersFillTheFrame) {
  const std::string t1(200, 'A'), t2(200, '1'), t3(100, '2');
  peer.expect(bytes_of_hex("1B 77 1B 73 1B 01") + bytes_of_text(t1) + bytes_of_hex("1B 02") + bytes_of_text(t2) +
              bytes_of_hex("1B 03") + bytes_of_text(t3) + bytes_of_hex("3F 1C"))
      .start();
  EXPECT_EQ(MSR_Write(t1.c_str(), t2.c_str(), t3.c_str()), MSR_CMD_OK);
}

TEST_F(TrackWrite, TooLongOrNullIsRefusedWithoutSending) {
  peer.start();
  const std::string t1(200, 'A'), t2(200, '1'), t3(101, '2');
  EXPECT_EQ(MSR_Write(t1.c_str(), t2.c_str(), t3.c_str()), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Write(nullptr, "", ""), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Write("", nullptr, ""), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_Write("", "", nullptr), MSR_PARAM_ERROR);
}

struct ParseCase {
  const char* name;
  std::string reply;  // hex
  int expected;
  std::string track1, track2, track3;
};

class TrackParse : public PeerTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(TrackParse, ParsesTheAnswer) {
  const ParseCase& c = GetParam();
  peer.send_now(bytes_of_hex(c.reply));
  peer.start();
  char t1[MSR_TRACK_BUFFER_SIZE] = "unset", t2[MSR_TRACK_BUFFER_SIZE] = "unset", t3[MSR_TRACK_BUFFER_SIZE] = "unset";
  EXPECT_EQ(MSR_GetTrackData(t1, t2, t3), c.expected);
  EXPECT_EQ(std::string(t1), c.track1);
  EXPECT_EQ(std::string(t2), c.track2);
  EXPECT_EQ(std::string(t3), c.track3);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TrackParse,
    ::testing::Values(
        ParseCase{"TwoCharactersEach", "1B 73 1B 01 41 42 1B 02 43 44 1B 03 45 46 3F 1C 1B 30", 0x30, "AB", "CD", "EF"},
        ParseCase{"CardData", "1B 73 1B 01 25 42 34 3F 1B 02 3B 31 32 3F 1B 03 3B 39 3F 3F 1C 1B 30", 0x30, "%B4?",
                  ";12?", ";9?"},
        ParseCase{"AllBlank", "1B 73 1B 01 1B 02 1B 03 3F 1C 1B 30", 0x30, "", "", ""},
        ParseCase{"OneCharacterEach", "1B 73 1B 01 41 1B 02 42 1B 03 43 3F 1C 1B 30", 0x30, "A", "B", "C"},
        ParseCase{"DoubledFinalEndMarkKeepsOne", "1B 73 1B 01 41 42 1B 02 43 44 1B 03 31 32 33 34 35 3F 3F 1C 1B 30",
                  0x30, "AB", "CD", "12345?"},
        ParseCase{"SingleEndMark", "1B 73 1B 01 41 42 1B 02 43 44 1B 03 31 32 33 34 35 3F 1C 1B 30", 0x30, "AB", "CD",
                  "12345"},
        ParseCase{"ShortTrackThreeWithEndMark", "1B 73 1B 01 1B 02 1B 03 3B 31 3F 3F 1C 1B 30", 0x30, "", "", ";1?"},
        ParseCase{"ThreeCharacterTrackThreeEndingInEndMark", "1B 73 1B 01 1B 02 1B 03 61 62 3F 3F 1C 1B 30", 0x30, "",
                  "", "ab?"},
        ParseCase{"EndMarkInsideTrackThree", "1B 73 1B 01 1B 02 1B 03 31 3F 32 3F 1C 1B 30", 0x30, "", "", "1?2"},
        ParseCase{"EndMarksInsideTracksOneAndTwo", "1B 73 1B 01 3F 3F 1B 02 3F 1C 1B 03 3F 1C 1B 30", 0x30, "??",
                  "?\x1c", ""},
        ParseCase{"FailureStatusWithBlankTracks", "1B 73 1B 01 1B 02 1B 03 3F 1C 1B 31", 0x31, "", "", ""},
        ParseCase{"StatusZero", "1B 73 1B 01 1B 02 1B 03 3F 1C 1B 00", 0, "", "", ""},
        ParseCase{"NotATrackBlock", "1B 72 1B 01 41 42", MSR_REPLY_ERROR, "unset", "unset", "unset"},
        ParseCase{"SectionsOutOfOrder", "1B 73 1B 02 41 42 1B 01 43 1B 03 3F 1C 1B 30", MSR_REPLY_ERROR, "unset",
                  "unset", "unset"},
        ParseCase{"TrackTwoMissing", "1B 73 1B 01 41 1B 03 43 3F 1C 1B 30", MSR_REPLY_ERROR, "A", "unset", "unset"},
        ParseCase{"NoEscapeBeforeStatus", "1B 73 1B 01 41 1B 02 42 1B 03 43 3F 1C 30 30", MSR_REPLY_ERROR, "A", "B",
                  "C"},
        ParseCase{"StopsArrivingInTrackTwo", "1B 73 1B 01 41 42 1B 02 43", MSR_LINK_ERROR, "AB", "C", "unset"},
        ParseCase{"NoFileSeparatorAfterEndMark", "1B 73 1B 01 1B 02 1B 03 45 3F 1B 30", MSR_LINK_ERROR, "", "",
                  "E?\x1b"
                  "0"},
        ParseCase{"NoStatus", "1B 73 1B 01 1B 02 1B 03 3F 1C 1B", MSR_LINK_ERROR, "", "", ""}),
    tavex::test::CaseName{});

using TrackRead = PeerTest;

TEST_F(TrackRead, LongestTrackFitsAndOneMoreIsAReplyError) {
  const std::string longest(255, '7');
  peer.send_now(bytes_of_hex("1B 73 1B 01") + bytes_of_text(longest) + bytes_of_hex("1B 02 1B 03 3F 1C 1B 30"));
  peer.expect(bytes_of_hex("1B 61")).expect(bytes_of_hex("1B 61")).expect(bytes_of_hex("1B 61")).start();
  char t1[MSR_TRACK_BUFFER_SIZE + 8], t2[MSR_TRACK_BUFFER_SIZE + 8], t3[MSR_TRACK_BUFFER_SIZE + 8];
  EXPECT_EQ(MSR_GetTrackData(t1, t2, t3), 0x30);
  EXPECT_EQ(std::string(t1), longest);
  for (char* track : {t1, t2, t3}) {
    std::memset(track, '#', MSR_TRACK_BUFFER_SIZE + 8);
  }
  // Each track in turn one character too long.
  for (int t = 0; t < 3; ++t) {
    const std::string tracks[3] = {t == 0 ? longest + "7" : "", t == 1 ? longest + "7" : "",
                                   t == 2 ? longest + "7" : ""};
    peer.send_now(bytes_of_hex("1B 73 1B 01") + bytes_of_text(tracks[0]) + bytes_of_hex("1B 02") +
                  bytes_of_text(tracks[1]) + bytes_of_hex("1B 03") + bytes_of_text(tracks[2]) +
                  bytes_of_hex("3F 1C 1B 30"));
    EXPECT_EQ(MSR_GetTrackData(t1, t2, t3), MSR_REPLY_ERROR) << "track " << t + 1;
    for (const char* track : {t1, t2, t3}) {
      EXPECT_EQ(track[MSR_TRACK_BUFFER_SIZE], '#') << "nothing written past the buffer";
    }
    EXPECT_EQ(MSR_Reset(), MSR_CMD_OK);  // discards the rest of the answer
  }
}

TEST_F(TrackRead, AnswerStillArrivingWhenThePollStartsIsAssembled) {
  peer.expect(bytes_of_hex("1B 72"))
      .send(bytes_of_hex("1B 73 1B 01"))
      .send_slowly(bytes_of_hex("41 42 43 1B 02 44 1B 03 45 3F 1C 1B 30"), milliseconds(30))
      .start();
  ASSERT_EQ(MSR_Read(), MSR_CMD_OK);
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int result = MSR_NO_DATA;
  for (int i = 0; i < 300 && result == MSR_NO_DATA; ++i) {
    result = MSR_GetTrackData(t1, t2, t3);
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_EQ(result, 0x30);
  EXPECT_STREQ(t1, "ABC");
  EXPECT_STREQ(t2, "D");
  EXPECT_STREQ(t3, "E");
}

TEST_F(TrackRead, AnswerThatStopsArrivingTimesOut) {
  peer.send_now(bytes_of_hex("1B 73 1B 01 41"));
  peer.start();
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int result = 0;
  const auto took = time_of([&] { result = MSR_GetTrackData(t1, t2, t3); });
  EXPECT_EQ(result, MSR_LINK_ERROR);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, scaled(milliseconds(2500)));
}

// Each byte comes within the 100 ms that one receive allows, but the answer as
// a whole far slower than 9600 bit/s: the poll gives up at its overall limit,
// 1810 ms at 9600 bit/s, instead of taking as long as the device likes.
TEST_F(TrackRead, TrickledAnswerEndsAtTheOverallLimit) {
  Bytes answer = bytes_of_hex("73 1B 01");
  answer.insert(answer.end(), 40, 0x41);
  peer.send_now(bytes_of_hex("1B"));
  peer.send_slowly(answer, milliseconds(90)).expect(bytes_of_hex("1B 61")).start();
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int result = 0;
  const auto took = time_of([&] { result = MSR_GetTrackData(t1, t2, t3); });
  EXPECT_EQ(result, MSR_LINK_ERROR);
  EXPECT_GE(took, milliseconds(1700));
  EXPECT_LT(took, milliseconds(3300)) << "the trickle alone lasts 4 s";
  EXPECT_EQ(MSR_Reset(), MSR_CMD_OK);  // discards the rest of the answer
}

TEST_F(TrackRead, NullBufferReadsNothingAndLeavesTheAnswerQueued) {
  peer.send_now(bytes_of_hex("1B 73 1B 01 41 1B 02 1B 03 3F 1C 1B 30"));
  peer.start();
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(MSR_GetTrackData(nullptr, t2, t3), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_GetTrackData(t1, nullptr, t3), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_GetTrackData(t1, t2, nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(MSR_GetTrackData(t1, t2, t3), 0x30);
  EXPECT_STREQ(t1, "A");
}

TEST_F(TrackRead, NothingWaitingReturnsNoDataAndReadsNothing) {
  peer.start();
  char t1[MSR_TRACK_BUFFER_SIZE] = "unset", t2[MSR_TRACK_BUFFER_SIZE] = "unset", t3[MSR_TRACK_BUFFER_SIZE] = "unset";
  EXPECT_EQ(MSR_GetTrackData(t1, t2, t3), MSR_NO_DATA);
  EXPECT_STREQ(t1, "unset");
}

}  // namespace
}  // namespace tavex::test
