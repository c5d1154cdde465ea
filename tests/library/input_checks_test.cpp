// SPDX-License-Identifier: MIT
// The exported checks of what a user gives: the arguments of msr_parse_hex
// and msr_check_write, the room of the one, and the words of both. Their
// rules are the shared tables of tests/data/ (hex_cases.json,
// track_cases.json), which every front end runs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tavexmsr_device.h"

namespace {

constexpr int untouched = 12345;

TEST(ParseHex, BadArgumentsWriteNothing) {
  unsigned char bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  int count = untouched;
  int offset = untouched;
  EXPECT_EQ(msr_parse_hex(nullptr, -1, bytes, 4, &count, &offset), MSR_PARAM_ERROR);
  EXPECT_EQ(msr_parse_hex("1B", -1, bytes, 4, nullptr, &offset), MSR_PARAM_ERROR);
  EXPECT_EQ(msr_parse_hex("1B", -1, bytes, 4, &count, nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(msr_parse_hex("1B", -2, bytes, 4, &count, &offset), MSR_PARAM_ERROR);
  EXPECT_EQ(msr_parse_hex("1B", -1, bytes, -1, &count, &offset), MSR_PARAM_ERROR);
  EXPECT_EQ(msr_parse_hex("1B", -1, nullptr, 1, &count, &offset), MSR_PARAM_ERROR);
  EXPECT_EQ(count, untouched);
  EXPECT_EQ(offset, untouched);
  EXPECT_EQ(bytes[0], 0xEE);
}

TEST(ParseHex, ALengthReadsPastANulWhichIsRefused) {
  unsigned char bytes[4] = {};
  int count = 0;
  int offset = 0;
  const char text[] =
      "1B\0"
      "73";
  EXPECT_EQ(msr_parse_hex(text, 5, bytes, 4, &count, &offset), MSR_HEX_NOT_A_DIGIT);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(msr_parse_hex(text, -1, bytes, 4, &count, &offset), MSR_CHECK_OK) << "-1 reads to the NUL";
  EXPECT_EQ(count, 1);
  EXPECT_EQ(offset, 2) << "the offset of a text read whole is its length";
  EXPECT_EQ(msr_parse_hex("1B 73", 2, bytes, 4, &count, &offset), MSR_CHECK_OK) << "a length shorter than the text";
  EXPECT_EQ(count, 1);
}

TEST(ParseHex, StopsAtThePairThatFindsTheBytesFull) {
  unsigned char bytes[3] = {0xEE, 0xEE, 0xEE};
  int count = 0;
  int offset = 0;
  EXPECT_EQ(msr_parse_hex("1B 73 3F", -1, bytes, 2, &count, &offset), MSR_HEX_NO_ROOM);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(offset, 6);
  EXPECT_EQ(bytes[0], 0x1B);
  EXPECT_EQ(bytes[1], 0x73);
  EXPECT_EQ(bytes[2], 0xEE) << "nothing past the room given";
  EXPECT_EQ(msr_parse_hex("  ", -1, nullptr, 0, &count, &offset), MSR_CHECK_OK) << "no bytes need no room";
  EXPECT_EQ(count, 0);
  // A fault of the text found before the room runs out is named as such.
  EXPECT_EQ(msr_parse_hex("1B 7", -1, bytes, 1, &count, &offset), MSR_HEX_LONE_DIGIT);
  EXPECT_EQ(offset, 3);
}

TEST(CheckWriteArguments, LengthMinusOneReadsToTheNul) {
  int track = 0;
  int offset = 0;
  EXPECT_EQ(msr_check_write("A", -1, "1\x1B", -1, "", -1, nullptr, &track, &offset), MSR_TRACK_HOLDS_ESC);
  EXPECT_EQ(track, 2);
  EXPECT_EQ(offset, 1);
}

TEST(CheckWriteArguments, BadArgumentsWriteNothing) {
  int track = untouched;
  int offset = untouched;
  const int bpc[3] = {7, 5, 5};
  EXPECT_EQ(msr_check_write(nullptr, 0, "", 0, "", 0, nullptr, &track, &offset), MSR_PARAM_ERROR);
  EXPECT_EQ(msr_check_write("", 0, "", -2, "", 0, nullptr, &track, &offset), MSR_PARAM_ERROR);
  for (const int bad : {4, 9, -1, 0}) {
    const int settings[3] = {7, bad, 5};
    EXPECT_EQ(msr_check_write("", 0, "", 0, "", 0, settings, &track, &offset), MSR_PARAM_ERROR) << bad;
  }
  EXPECT_EQ(msr_check_write("", 0, "", 0, "", 0, bpc, nullptr, &offset), MSR_PARAM_ERROR);
  EXPECT_EQ(msr_check_write("", 0, "", 0, "", 0, nullptr, nullptr, &offset), MSR_PARAM_ERROR);
  EXPECT_EQ(msr_check_write("", 0, "", 0, "", 0, nullptr, &track, nullptr), MSR_PARAM_ERROR);
  EXPECT_EQ(track, untouched);
  EXPECT_EQ(offset, untouched);
}

TEST(CheckText, EveryCodeHasWordsOfItsOwn) {
  std::set<std::string> distinct;
  int codes = 0;
#define TAVEX_COUNT_CHECK_CODE(name, value, words) \
  EXPECT_STREQ(msr_check_text(value), words);      \
  distinct.insert(msr_check_text(value));          \
  ++codes;
  MSR_CHECK_CODES(TAVEX_COUNT_CHECK_CODE)
#undef TAVEX_COUNT_CHECK_CODE
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(codes));
  EXPECT_STREQ(msr_check_text(MSR_PARAM_ERROR), msr_result_text(MSR_PARAM_ERROR));
  for (const int code : {4, 10, 23, 1000}) EXPECT_STREQ(msr_check_text(code), "unknown check code") << code;
}

}  // namespace
