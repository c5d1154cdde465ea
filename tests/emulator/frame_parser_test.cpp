// SPDX-License-Identifier: MIT
// Cutting the host's bytes into frames, and holding bad frames until the line
// is quiet.
#include "frame_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "hex_dump.h"

namespace tavex::emulator {
namespace {

using test::bytes_of_hex;
using test::operator+;

// Feeds every byte; returns the frames that came out, then what quiet() gives.
std::vector<HostFrame> parse(FrameParser& parser, const Bytes& bytes, bool then_quiet = true) {
  std::vector<HostFrame> frames;
  for (const std::uint8_t byte : bytes) {
    if (auto frame = parser.feed(byte)) {
      frames.push_back(std::move(*frame));
    }
  }
  if (then_quiet) {
    if (auto frame = parser.quiet()) {
      frames.push_back(std::move(*frame));
    }
  }
  return frames;
}

TEST(FrameParser, CommandsWithTheirArguments) {
  FrameParser parser;
  const auto frames = parse(parser, bytes_of_hex("1B 65 1B 6F 07 05 1B 1B 7A 3D 2D"), false);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].command->code, Code::link_test);
  EXPECT_EQ(frames[1].command->code, Code::set_bpc);
  EXPECT_EQ(frames[1].arguments, bytes_of_hex("07 05 1B"));  // an argument may be any byte, ESC too
  EXPECT_EQ(frames[2].arguments, bytes_of_hex("3D 2D"));
  EXPECT_FALSE(parser.holding());
}

TEST(FrameParser, CharacterBlockEndsTrack3AtTheMarkBeforeFs) {
  FrameParser parser;
  // Track 1 "A?", track 2 empty, track 3 "1?2?" (a "?" not followed by FS is data).
  const auto frames = parse(parser, bytes_of_hex("1B 77 1B 73 1B 01 41 3F 1B 02 1B 03 31 3F 32 3F 3F 1C"), false);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, HostFrame::Kind::command);
  EXPECT_EQ(frames[0].tracks[0], bytes_of_hex("41 3F"));
  EXPECT_EQ(frames[0].tracks[1], Bytes{});
  EXPECT_EQ(frames[0].tracks[2], bytes_of_hex("31 3F 32 3F"));
}

TEST(FrameParser, RawBlockCarriesAnyByte) {
  FrameParser parser;
  const auto frames =
      parse(parser, bytes_of_hex("1B 6E 1B 73 1B 01 04 00 1B 3F 1C 1B 02 00 1B 03 02 3F 1C 3F 1C"), false);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].tracks[0], bytes_of_hex("00 1B 3F 1C"));
  EXPECT_EQ(frames[0].tracks[1], Bytes{});
  EXPECT_EQ(frames[0].tracks[2], bytes_of_hex("3F 1C"));
}

struct BadFrameCase {
  const char* name;
  const char* bytes;
  HostFrame::Kind kind;
  friend void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }
};

class FrameParserBadFrame : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(FrameParserBadFrame, IsHeldUntilQuietAndDoesNotSpoilTheNextFrame) {
  FrameParser parser;
  // Nothing comes out while the bad frame's bytes keep coming, even bytes that
  // look like a command.
  const Bytes bad = bytes_of_hex(GetParam().bytes) + bytes_of_hex("1B 65");
  EXPECT_TRUE(parse(parser, bad, false).empty());
  EXPECT_TRUE(parser.holding());
  auto held = parser.quiet();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->kind, GetParam().kind);
  const auto next = parse(parser, bytes_of_hex("1B 65"), false);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].command->code, Code::link_test);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FrameParserBadFrame,
    ::testing::Values(
        BadFrameCase{"UnknownCommand", "1B 99 01 02", HostFrame::Kind::unknown_command},
        BadFrameCase{"NoBlockStart", "1B 77 1B 74 1B 01", HostFrame::Kind::malformed},
        BadFrameCase{"WrongTrackNumber", "1B 77 1B 73 1B 01 41 1B 03 42", HostFrame::Kind::malformed},
        BadFrameCase{"RawTrackOutOfOrder", "1B 6E 1B 73 1B 02 00", HostFrame::Kind::malformed},
        BadFrameCase{"RawWithoutEndMark", "1B 6E 1B 73 1B 01 00 1B 02 00 1B 03 00 1C", HostFrame::Kind::malformed},
        BadFrameCase{"BlockNeverEnds", "1B 77 1B 73 1B 01 41 1B 02 42 1B 03 43 44", HostFrame::Kind::malformed}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(FrameParser, TruncatedFrameEndsAsMalformedAtQuiet) {
  FrameParser parser;
  EXPECT_TRUE(parse(parser, bytes_of_hex("1B 7A 05"), false).empty());
  const auto held = parser.quiet();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->kind, HostFrame::Kind::malformed);
  EXPECT_EQ(held->bytes, bytes_of_hex("1B 7A 05"));
  EXPECT_FALSE(parser.quiet().has_value());
}

TEST(FrameParser, NoiseOutsideFramesIsSetApart) {
  FrameParser parser;
  const auto frames = parse(parser, bytes_of_hex("00 FF 41 1B 65"), false);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, HostFrame::Kind::noise);
  EXPECT_EQ(frames[0].bytes, bytes_of_hex("00 FF 41"));
  EXPECT_EQ(frames[1].command->code, Code::link_test);
}

TEST(FrameParser, OverlongBlockIsMalformed) {
  FrameParser parser;
  Bytes frame = bytes_of_hex("1B 77 1B 73 1B 01");
  frame.resize(frame.size() + max_frame_bytes, 0x41);
  EXPECT_TRUE(parse(parser, frame, false).empty());
  const auto held = parser.quiet();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->kind, HostFrame::Kind::malformed);
  EXPECT_LE(held->bytes.size(), max_frame_bytes + 1);
}

}  // namespace
}  // namespace tavex::emulator
