// SPDX-License-Identifier: MIT
// The track decoder: good and malformed tracks 1 and 2, Luhn, masking.
#include "track_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "decoded_json.h"

namespace {

using tavex::track_decode::decode_track1;
using tavex::track_decode::decode_track2;
using tavex::track_decode::DecodedTrack;
using tavex::track_decode::Layout;

struct FinancialCase {
  const char* label;
  const char* track;
  const char* account_number;
  const char* name;
  const char* expiry;
  const char* service_code;
  const char* discretionary;
  bool luhn_valid;
};

void expect_fields(const DecodedTrack& decoded, const FinancialCase& expected) {
  ASSERT_EQ(decoded.layout, Layout::financial) << decoded.reason;
  EXPECT_EQ(decoded.fields.account_number, expected.account_number);
  EXPECT_EQ(decoded.fields.name, expected.name);
  EXPECT_EQ(decoded.fields.expiry, expected.expiry);
  EXPECT_EQ(decoded.fields.service_code, expected.service_code);
  EXPECT_EQ(decoded.fields.discretionary, expected.discretionary);
  EXPECT_EQ(decoded.fields.luhn_valid, expected.luhn_valid);
}

TEST(TrackDecode, Track1FinancialLayouts) {
  const FinancialCase cases[] = {
      {"typical", "B4111111111111111^SMITH/JOHN^2512101000000123", "4111111111111111", "SMITH/JOHN", "2512", "101",
       "000000123", true},
      {"sentinels dropped", "%B4111111111111111^SMITH/JOHN^2512101?", "4111111111111111", "SMITH/JOHN", "2512", "101",
       "", true},
      {"Luhn fails", "B4111111111111112^DOE/J^2601201", "4111111111111112", "DOE/J", "2601", "201", "", false},
      {"no expiry", "B5500000000000004^CARD/HOLDER^^101XYZ", "5500000000000004", "CARD/HOLDER", "", "101", "XYZ", true},
      {"no expiry, no service code", "B5500000000000004^CARD/HOLDER^^^", "5500000000000004", "CARD/HOLDER", "", "", "",
       true},
      {"19 digits", "B6011000990139424000^AB^3012", "6011000990139424000", "AB", "3012", "", "", false},
  };
  for (const FinancialCase& c : cases) {
    SCOPED_TRACE(c.label);
    expect_fields(decode_track1(c.track), c);
  }
}

TEST(TrackDecode, Track2FinancialLayouts) {
  const FinancialCase cases[] = {
      {"typical", "4111111111111111=25121010000000123", "4111111111111111", "", "2512", "101", "0000000123", true},
      {"sentinels dropped", ";378282246310005=2701?", "378282246310005", "", "2701", "", "", true},
      {"no expiry", "4111111111111111==101", "4111111111111111", "", "", "101", "", true},
      {"Luhn fails", "1234567890=2512", "1234567890", "", "2512", "", "", false},
  };
  for (const FinancialCase& c : cases) {
    SCOPED_TRACE(c.label);
    expect_fields(decode_track2(c.track), c);
  }
}

TEST(TrackDecode, LayoutsThatAreNotFinancial) {
  struct Case {
    int track;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {1, "HELLO WORLD", "track 1 does not begin with the format code B"},
      {1, "B4111111111111111 SMITH", "no separator \"^\" after the account number"},
      {1, "B4111111111111111^SMITH", "no separator \"^\" after the name"},
      {1, "B41111X1111111111^SMITH/J^2512", "the account number holds a character that is not a digit"},
      {1, "B^SMITH/J^2512", "the account number is empty"},
      {1, "B41111111111111111111^SMITH/J^2512", "the account number has 20 digits, more than 19"},
      {1, "B4111111111111111^S^2512", "the name has 1 characters, not 2 to 26"},
      {1, "B4111111111111111^SMITH/J^25", "the expiry date is not 4 digits"},
      {1, "B4111111111111111^SMITH/J^2513101", "the expiry date's month 13 is not a month"},
      {1, "B4111111111111111^SMITH/J^25121X", "the service code is not 3 digits"},
      {1, "B4111111111111111^SMITH/J^2512101" + std::string(60, '0'), "the track is longer than 79 characters"},
      {2, "1234567890", "no separator \"=\" after the account number"},
      {2, "=2512", "the account number is empty"},
      {2, "4111111111111111=2500", "the expiry date's month 00 is not a month"},
      {2, "4111111111111111=" + std::string(30, '1'), "the track is longer than 40 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DecodedTrack decoded = c.track == 1 ? decode_track1(c.text) : decode_track2(c.text);
    EXPECT_EQ(decoded.layout, Layout::other);
    EXPECT_EQ(decoded.reason, c.reason);
  }
}

TEST(TrackDecode, EmptyTracksAreBlank) {
  EXPECT_EQ(decode_track1("").layout, Layout::blank);
  EXPECT_EQ(decode_track1("%?").layout, Layout::blank);
  EXPECT_EQ(decode_track2("").layout, Layout::blank);
}

TEST(TrackDecode, Luhn) {
  for (const char* good : {"0", "18", "4111111111111111", "378282246310005", "6011000990139424", "79927398713"}) {
    EXPECT_TRUE(tavex::track_decode::luhn_valid(good)) << good;
  }
  for (const char* bad : {"", "1", "4111111111111112", "79927398710", "4111 1111", "12a4"}) {
    EXPECT_FALSE(tavex::track_decode::luhn_valid(bad)) << bad;
  }
}

TEST(TrackDecode, MaskShowsAtMostFirstSixAndLastFour) {
  using tavex::track_decode::mask_account_number;
  EXPECT_EQ(mask_account_number("4111111111111111"), "411111******1111");
  EXPECT_EQ(mask_account_number("6011000990139424000"), "601100*********4000");
  EXPECT_EQ(mask_account_number("12345678901"), "123456*8901");
  EXPECT_EQ(mask_account_number("1234567890"), "******7890");
  EXPECT_EQ(mask_account_number("1234"), "****");
  EXPECT_EQ(mask_account_number(""), "");
}

TEST(TrackDecode, JsonOfACard) {
  const auto json = tavex::track_decode::decode_card_json("B4111111111111111^SMITH/JOHN^2512101", "HELLO");
  EXPECT_EQ(json["track1"]["layout"], "financial");
  EXPECT_EQ(json["track1"]["account_number_masked"], "411111******1111");
  EXPECT_EQ(json["track1"]["name"], "SMITH/JOHN");
  EXPECT_EQ(json["track1"]["luhn_valid"], true);
  EXPECT_EQ(json["track2"]["layout"], "other");
  EXPECT_FALSE(json["track2"].contains("account_number"));
}

}  // namespace
