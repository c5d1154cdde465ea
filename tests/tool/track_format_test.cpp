// SPDX-License-Identifier: MIT
// How track bytes are shown: escaped for people, exact for scripts.
#include <gtest/gtest.h>

#include "tavexmsr_device.h"
#include "track_format.h"

namespace tavex::tool {
namespace {

TEST(TrackFormat, NonPrintableBytesAreEscaped) {
  EXPECT_EQ(escape_bytes({'A', ' ', '~'}), "A ~");
  EXPECT_EQ(escape_bytes({0x1B, 'x', 0x00, 0x7F, 0xFF}), "\\x1Bx\\x00\\x7F\\xFF");
  EXPECT_EQ(escape_bytes({'\\', 'n'}), "\\\\n");  // a backslash cannot be mistaken for an escape
  EXPECT_EQ(escape_bytes({}), "");
}

TEST(TrackFormat, HexIsUpperCasePairs) {
  EXPECT_EQ(hex_bytes({0x1B, 0x73, 0x0A}), "1B 73 0A");
  EXPECT_EQ(hex_bytes({}), "");
}

// Each byte becomes the code point of its value, so JSON text stays valid
// UTF-8 and maps back to the bytes.
TEST(TrackFormat, JsonTextMapsBytesToCodePoints) {
  EXPECT_EQ(latin1_to_utf8({'A', 0x1B}), "A\x1B");
  EXPECT_EQ(latin1_to_utf8({0xE9, 0xFF, 0x80}), "\xC3\xA9\xC3\xBF\xC2\x80");

  TrackSet set;
  set.tracks = {Bytes{0xE9}, Bytes{}, Bytes{'1'}};
  const Json tracks = tracks_json(set);
  EXPECT_EQ(tracks.dump(), R"([{"track":1,"length":1,"text":"é","hex":"E9"},)"
                           R"({"track":2,"length":0,"text":"","hex":""},)"
                           R"({"track":3,"length":1,"text":"1","hex":"31"}])");
}

// The words for a status are the library's, for any device.
TEST(TrackFormat, StatusCarriesTheLibrarysWords) {
  Json success = {{"value", 48}, {"hex", "0x30"}, {"ok", true}, {"meaning", msr_result_text(0x30)}};
  EXPECT_EQ(status_json(0x30), success);
  EXPECT_EQ(status_json(0x31)["meaning"], msr_result_text(0x31));
  EXPECT_EQ(status_json(0x31)["ok"], false);
  EXPECT_EQ(status_json(0xFF)["hex"], "0xFF");
}

}  // namespace
}  // namespace tavex::tool
