// SPDX-License-Identifier: MIT
// The card file: what is saved loads back; a file that holds no card is
// refused with its name and what is wrong, and is left as it was.
#include "card_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "temp_dir.h"
#include "virtual_device.h"

namespace tavex::emulator {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(CardFile, SavedCardLoadsBack) {
  TempDir dir;
  const std::string path = dir.file("card.json");
  Card card;
  card[0] = {0xA3, 0x0F, 0xE6, 0xE0};
  card[2] = {0x00, 0x1B, 0x3F, 0x1C, 0xFF};
  save_card_file(path, card);
  EXPECT_EQ(load_card_file(path), card);
  EXPECT_EQ(read_text(path), "{\n  \"track1\": \"A3 0F E6 E0\",\n  \"track2\": \"\",\n  \"track3\": \"00 1B 3F 1C FF\"\n}\n");
}

TEST(CardFile, MissingFileIsABlankCard) {
  TempDir dir;
  EXPECT_EQ(load_card_file(dir.file("none.json")), Card{});
}

struct MalformedCase {
  const char* name;
  const char* text;
  const char* complaint;  // part of the message
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedCardFile : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedCardFile, IsRefusedWithFileNameAndCauseAndKept) {
  TempDir dir;
  const std::string path = dir.file("card.json");
  write_text(path, GetParam().text);
  try {
    Options options;
    options.card_file = path;
    VirtualDevice device(options);
    FAIL() << "the device started on a malformed card file";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().complaint), std::string::npos) << message;
  }
  EXPECT_EQ(read_text(path), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedCardFile,
    ::testing::Values(
        MalformedCase{"NotJson", "{\"track1\": \"00\",", "not valid JSON"},
        MalformedCase{"NotAnObject", "[\"00\", \"\", \"\"]", "expected a JSON object"},
        MalformedCase{"MemberMissing", "{\"track1\": \"\", \"track2\": \"\"}", "track3 is missing"},
        MalformedCase{"UnknownMember", "{\"track1\": \"\", \"track2\": \"\", \"track3\": \"\", \"track4\": \"\"}",
                      "unknown member \"track4\""},
        MalformedCase{"DuplicateMember",
                      "{\"track1\": \"AA\", \"track1\": \"BB\", \"track2\": \"\", \"track3\": \"\"}",
                      "the member \"track1\" appears more than once"},
        MalformedCase{"NotAString", "{\"track1\": [1, 2], \"track2\": \"\", \"track3\": \"\"}",
                      "track1 must be a string"},
        MalformedCase{"NotHex", "{\"track1\": \"\", \"track2\": \"0G\", \"track3\": \"\"}",
                      "track2: hex text: 'G' at offset 1 is not a hex digit, a space or a tab"},
        MalformedCase{"LoneDigit", "{\"track1\": \"A1 B\", \"track2\": \"\", \"track3\": \"\"}",
                      "track1: hex text: 'B' at offset 3 has no second digit"}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(CardFile, DirectoryIsRefusedAsOne) {
  TempDir dir;
  const std::string folder = dir.file("cards");
  std::filesystem::create_directory(folder);
  try {
    load_card_file(folder);
    FAIL() << "a directory loaded as a card";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(folder + ": is a directory"), std::string::npos) << message;
    EXPECT_EQ(message.find("JSON ("), std::string::npos) << "not a parse error: " << message;
  }
}

TEST(CardFile, TrackLongerThanARecordIsRefused) {
  TempDir dir;
  const std::string path = dir.file("card.json");
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes += "AA ";
  }
  write_text(path, "{\"track1\": \"" + bytes + "\", \"track2\": \"\", \"track3\": \"\"}");
  EXPECT_THROW(load_card_file(path), std::runtime_error);
}

}  // namespace
}  // namespace tavex::emulator
