// SPDX-License-Identifier: MIT
// The figures that emulator/README.md states, computed from the device: what
// fits on each track with the defaults, the defaults themselves, and the
// times and limits it names. A change on either side fails here until the
// other follows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_core.h"
#include "device_status.h"
#include "faults.h"
#include "hex_bytes.h"
#include "stripe_codec.h"
#include "virtual_device.h"

namespace tavex::emulator {
namespace {

// The README's text with every run of white space made one space, so that a
// phrase is found wherever the lines break.
std::string readme_text() {
  std::ifstream in(TAVEX_EMULATOR_README);
  std::stringstream raw;
  raw << in.rdbuf();
  std::string text;
  for (const char c : raw.str()) {
    const bool space = c == ' ' || c == '\n';
    if (!space) {
      text.push_back(c);
    } else if (!text.empty() && text.back() != ' ') {
      text.push_back(' ');
    }
  }
  return text;
}

// A write of data on one track, the other two empty.
HostFrame write_frame(Code code, std::size_t track, const Bytes& data) {
  HostFrame frame;
  frame.command = find_command(static_cast<std::uint8_t>(code));
  frame.tracks[track] = data;
  return frame;
}

// The most bytes of `filler` that a fresh device takes on a track in a write
// of this kind: one more is refused as not encodable.
std::size_t most_that_fit(Code code, std::size_t track, std::uint8_t filler) {
  DeviceCore device(Identity{}, Card{});
  std::size_t fits = 0;
  for (std::size_t n = 1; n <= max_record_bytes * 2; ++n) {
    const Bytes reply = device.on_frame(write_frame(code, track, Bytes(n, filler)));
    if (!reply.empty()) {
      EXPECT_EQ(reply, (Bytes{0x1B, 0x39})) << n << " bytes on track " << track + 1;
      break;
    }
    fits = n;
  }
  return fits;
}

std::string n(std::size_t value) { return std::to_string(value); }
std::string ms(std::chrono::milliseconds value) { return std::to_string(value.count()) + " ms"; }

TEST(EmulatorReadme, StatesTheFiguresOfTheDevice) {
  const DeviceState defaults;
  std::vector<std::size_t> characters;
  std::vector<std::size_t> raw;
  for (std::size_t t = 0; t < 3; ++t) {
    characters.push_back(most_that_fit(Code::write, t, '1'));
    raw.push_back(most_that_fit(Code::raw_write, t, 0x11));
  }
  // A link test paced at 9600 bit/s: two bytes each way, 10 bits a byte.
  char link_test_ms[16];
  std::snprintf(link_test_ms, sizeof link_test_ms, "%.1f", 4 * 10 * 1000.0 / 9600);

  const std::vector<std::string> phrases = {
      n(track_capacity_bits(210)) + " bits at 210 bits per inch, " + n(track_capacity_bits(75)) + " at 75",
      "With the defaults: " + n(characters[0]) + " characters on track 1, " + n(characters[1]) + " on track 2, " +
          n(characters[2]) + " on track 3; raw, " + n(raw[0]) + ", " + n(raw[1]) + " and " + n(raw[2]) + " bytes.",
      "leading zeros " + n(defaults.leading_zero_tracks_1_3) + " (tracks 1 and 3) and " +
          n(defaults.leading_zero_track_2) + " (track 2), " + n(defaults.bits_per_inch[0]) + ", " +
          n(defaults.bits_per_inch[1]) + " and " + n(defaults.bits_per_inch[2]) + " bits per inch, " +
          n(defaults.bits_per_character[0]) + ", " + n(defaults.bits_per_character[1]) + " and " +
          n(defaults.bits_per_character[2]) + " bits per character",
      "(" + n(static_cast<std::size_t>(Options{}.swipe_after->count())) + " by default)",
      "armed up to " + ms(swipe_grace) + " after the call",
      "quiet for " + ms(quiet_period),
      "a block longer than " + n(max_frame_bytes) + " bytes",
      "at most " + n(max_record_bytes) + " bytes; an empty string is a blank track",
      "sends reply bytes " + ms(trickle_gap) + " apart",
      "a link test at 9600 bit/s takes about " + std::string(link_test_ms) + " ms",
      "(default `" + std::string(1, Options{}.model) + "`)",
      "(default `" + Options{}.firmware + "`)",
  };
  const std::string readme = readme_text();
  ASSERT_FALSE(readme.empty()) << TAVEX_EMULATOR_README;
  for (const std::string& phrase : phrases) {
    EXPECT_NE(readme.find(phrase), std::string::npos) << "emulator/README.md should say: " << phrase;
  }
}

// "0x30": a byte as the tables write it.
std::string byte_text(char c) { return "0x" + common::hex_byte(static_cast<std::uint8_t>(c)); }

TEST(EmulatorReadme, TablesTheStatusesCharacterSetsAndNoise) {
  std::vector<std::string> rows;
#define TAVEX_STATUS_ROW(value, name, meaning) \
  rows.push_back("| " + byte_text(value) + " \"" + std::string(1, static_cast<char>(value)) + "\" | " #name " |");
  TAVEX_DEVICE_STATUSES(TAVEX_STATUS_ROW)
#undef TAVEX_STATUS_ROW
  for (unsigned bpc = min_bits_per_character; bpc <= max_bits_per_character; ++bpc) {
    const CharacterSet set = character_set(bpc);
    const std::string code = set.base == 0 ? "c" : "c - " + byte_text(set.base);
    rows.push_back("| " + std::to_string(bpc) + " | " + byte_text(set.first) + " to " + byte_text(set.last));
    rows.push_back("| " + code + " | \"" + std::string(1, set.start_sentinel) + "\" , \"" +
                   std::string(1, set.end_sentinel) + "\" |");
  }
  const ShapedReply garbage = shape_reply(Fault::garbage_first, {}, std::chrono::nanoseconds(0));
  rows.push_back("sends " + common::hex_pairs(garbage.bytes) + " before each reply");
  const std::string readme = readme_text();
  for (const std::string& row : rows) {
    EXPECT_NE(readme.find(row), std::string::npos) << "emulator/README.md should say: " << row;
  }
}

}  // namespace
}  // namespace tavex::emulator
