// SPDX-License-Identifier: MIT
// The characters of a track as bits on the stripe and back.
#include "stripe_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace tavex::emulator {
namespace {

TEST(StripeCodec, LaysOutSentinelsParityAndCheckCharacter) {
  // ";" 1101+0, "1" 1000+0, "?" 1111+1, check 0x05 1010+1: 11010 10000 11111 10101,
  // packed most significant bit first and padded with zeros.
  EXPECT_EQ(encode_characters("1", 5), (Bytes{0xD4, 0x3F, 0x50}));
  // "%" 101000+1, "A" (0x21) 100001+1, "?" 111110+0, check 0x3B 110111+0.
  EXPECT_EQ(encode_characters("A", 7), (Bytes{0xA3, 0x0F, 0xE6, 0xE0}));
}

// A text at a number of bits per character.
struct TextCase {
  unsigned bits_per_character;
  std::string text;
  friend void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.bits_per_character << " bits: \"" << c.text << "\"";
  }
};

class StripeRoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(StripeRoundTrip, DecodesExactlyWhatWasEncoded) {
  const auto record = encode_characters(GetParam().text, GetParam().bits_per_character);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(decode_characters(*record, GetParam().bits_per_character), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(EveryCharacterSet, StripeRoundTrip,
                         ::testing::Values(TextCase{5, "0123456789:<=>"}, TextCase{5, "4000123456789010=2512101"},
                                           TextCase{6, " !\"#$&'()*+,-./0123456789:;<=>"},
                                           TextCase{7, "B4000123456789010^DOE/JANE^2512101 !\"#$&'()*+,-./:;<=>@[\\]_"},
                                           TextCase{8, "Hello, World! abc~{|}`"}, TextCase{7, "X"}));

TEST(StripeCodec, RecordNeverEndsInAZeroByte) {
  // A host that trims trailing zero bytes from a raw write must write the same
  // record back.
  std::string digits;
  for (int n = 1; n <= 40; ++n) {
    digits.push_back(static_cast<char>('0' + n % 10));
    for (unsigned bpc = 5; bpc <= 8; ++bpc) {
      const auto record = encode_characters(digits, bpc);
      ASSERT_TRUE(record.has_value());
      EXPECT_NE(record->back(), 0) << digits << " at " << bpc << " bits per character";
    }
  }
}

class StripeRefuses : public ::testing::TestWithParam<TextCase> {};

TEST_P(StripeRefuses, CharactersOutsideTheSetOrSentinels) {
  EXPECT_FALSE(encodable(GetParam().text, GetParam().bits_per_character));
  EXPECT_FALSE(encode_characters(GetParam().text, GetParam().bits_per_character).has_value());
}

INSTANTIATE_TEST_SUITE_P(Sets, StripeRefuses,
                         ::testing::Values(TextCase{5, "12A"}, TextCase{5, "1;2"}, TextCase{5, "1?"}, TextCase{5, "/"},
                                           TextCase{6, "@"}, TextCase{6, "%"}, TextCase{7, "abc"}, TextCase{7, "A?B"},
                                           TextCase{7, "%B"}, TextCase{8, "\x1B"}, TextCase{8, "\x7F"},
                                           TextCase{8, "tab\there"}));

TEST(StripeCodec, BlankRecordDecodesAsEmptyTrack) {
  EXPECT_EQ(decode_characters({}, 7), "");
  EXPECT_EQ(decode_characters({0x00, 0x00}, 5), "");
  EXPECT_EQ(encode_characters("", 5), Bytes{});
}

TEST(StripeCodec, LeadingZeroBitsBeforeTheStartSentinelAreSkipped) {
  // The record of "1" shifted right by 11 bits.
  const Bytes shifted = {0x00, 0x1A, 0x87, 0xEA};
  EXPECT_EQ(decode_characters(shifted, 5), "1");
}

TEST(StripeCodec, DamagedRecordsDoNotDecode) {
  const Bytes good = *encode_characters("12345", 5);
  Bytes parity = good;
  parity[1] ^= 0x04;  // one bit of the second character
  EXPECT_EQ(decode_characters(parity, 5), std::nullopt);

  Bytes no_end = good;
  no_end.resize(2);  // cut inside the data, before the end sentinel
  EXPECT_EQ(decode_characters(no_end, 5), std::nullopt);

  // Garbage whose first set bit does not begin a start sentinel.
  EXPECT_EQ(decode_characters({0xFF, 0xFF, 0xFF}, 5), std::nullopt);

  // Read with another number of bits per character than it was written with.
  EXPECT_EQ(decode_characters(*encode_characters("ABC", 7), 5), std::nullopt);
}

TEST(StripeCodec, WrongCheckCharacterDoesNotDecode) {
  // "1" with a check character of 0x04 instead of 0x05 (00100, parity 0).
  // 11010 10000 11111 00100 -> D4 3E 40.
  EXPECT_EQ(decode_characters({0xD4, 0x3E, 0x40}, 5), std::nullopt);
  EXPECT_EQ(decode_characters({0xD4, 0x3F, 0x50}, 5), "1");
}

}  // namespace
}  // namespace tavex::emulator
