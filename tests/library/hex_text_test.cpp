// SPDX-License-Identifier: MIT
// The hex text helpers.
#include <gtest/gtest.h>

#include "case_name.h"

#include <cstring>
#include <string>

#include "tavexmsr.h"

namespace {

TEST(AsciiHex, ValuesOfDigitsSeparatorsAndOthers) {
  const struct {
    char c;
    unsigned char value;
  } cases[] = {{'0', 0},  {'7', 7},  {'9', 9},   {'A', 10},  {'F', 15},  {'a', 10},   {'e', 14},    {'f', 15},
               {' ', 32}, {',', 32}, {'G', 255}, {'g', 255}, {':', 255}, {'\0', 255}, {'\xff', 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(ASCII_HEX(&c.c), c.value) << "character " << static_cast<int>(static_cast<unsigned char>(c.c));
  }
  EXPECT_EQ(ASCII_HEX(nullptr), 255);
}

struct CaulaCase {
  const char* name;
  const char* text;
  int expected;
  std::vector<unsigned char> bytes;  // the output bytes written, in order
};

class CaulaHexText : public ::testing::TestWithParam<CaulaCase> {};

TEST_P(CaulaHexText, ConvertsPairs) {
  const CaulaCase& c = GetParam();
  unsigned char out[32];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(CaulaHex(c.text, out), c.expected);
  for (std::size_t i = 0; i < c.bytes.size(); ++i) {
    EXPECT_EQ(out[i], c.bytes[i]) << "byte " << i;
  }
  EXPECT_EQ(out[c.bytes.size()], 0xEE) << "nothing written past the last byte";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CaulaHexText,
    ::testing::Values(CaulaCase{"OnePair", "1b", 1, {0x1B}}, CaulaCase{"SpaceSeparated", "1B 73", 2, {0x1B, 0x73}},
                      CaulaCase{"CommaSeparated", "1B,73", 2, {0x1B, 0x73}},
                      CaulaCase{"SeparatorAndMoreSpaces", "1B   73", 2, {0x1B, 0x73}},
                      CaulaCase{"AnySeparatorCharacter", "aa-BB", 2, {0xAA, 0xBB}},
                      CaulaCase{"TrailingSeparator", "0F ", 1, {0x0F}},
                      CaulaCase{"NoSeparatorSkipsADigit", "1B73", -1, {0x1B, 0x03}},
                      CaulaCase{"ColonAfterSpaceEnds", "1B :73", 1, {0x1B}},
                      CaulaCase{"ColonAsSeparator", "1B:73", 2, {0x1B, 0x73}},
                      CaulaCase{"LoneFinalDigit", "1B 7", -1, {0x1B, 0x07}}, CaulaCase{"Empty", "", -1, {}},
                      CaulaCase{"StartsWithNonDigit", "G1", -1, {0xFF}},
                      CaulaCase{"StartsWithSpace", " 1B", -1, {0x20}}, CaulaCase{"BadSecondDigit", "1G", -1, {0x01}},
                      CaulaCase{"DigitThenColon", "7:", 0, {0x07}}, CaulaCase{"StartsWithColon", ":1B", 0, {}}),
    tavex::test::CaseName{});

TEST(CaulaHex, NullArgumentsFail) {
  unsigned char out[4];
  EXPECT_EQ(CaulaHex(nullptr, out), -1);
  EXPECT_EQ(CaulaHex("1B", nullptr), -1);
}

}  // namespace
