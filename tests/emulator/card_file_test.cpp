// SPDX-License-Identifier: MIT
// The card file: what is saved loads back; a file that holds no card is
// refused with its name and what is wrong, and is left as it was.
#include "card_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
  EXPECT_EQ(read_text(path),
            "{\n  \"track1\": \"A3 0F E6 E0\",\n  \"track2\": \"\",\n  \"track3\": \"00 1B 3F 1C FF\"\n}\n");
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
    ::testing::Values(MalformedCase{"NotJson", "{\"track1\": \"00\",", "not valid JSON"},
                      MalformedCase{"NotAnObject", "[\"00\", \"\", \"\"]", "expected a JSON object"},
                      MalformedCase{"MemberMissing", "{\"track1\": \"\", \"track2\": \"\"}", "track3 is missing"},
                      MalformedCase{"UnknownMember",
                                    "{\"track1\": \"\", \"track2\": \"\", \"track3\": \"\", \"track4\": \"\"}",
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

// Opened, a FIFO would wait for a writer for ever; saved over, a node would
// be replaced by the card.
class CardFileNode : public ::testing::TestWithParam<mode_t> {};

TEST_P(CardFileNode, IsRefusedUnopenedAndKept) {
  const bool fifo = GetParam() == S_IFIFO;
  if (!fifo && geteuid() != 0) GTEST_SKIP() << "mknod needs root";
  TempDir dir;
  const std::string path = dir.file("node");
  // The null device's numbers, in the test's own folder.
  ASSERT_EQ(mknod(path.c_str(), GetParam() | 0666, fifo ? 0 : makedev(1, 3)), 0);
  for (const bool saving : {false, true}) {
    try {
      saving ? save_card_file(path, Card{}) : static_cast<void>(load_card_file(path));
      ADD_FAILURE() << (saving ? "saved over " : "loaded ") << path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("card file " + path + ": is "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
  }
  struct stat after {};
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & S_IFMT, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Nodes, CardFileNode, ::testing::Values(S_IFIFO, S_IFCHR),
                         [](const auto& named) { return std::string(named.param == S_IFIFO ? "Fifo" : "Device"); });

TEST(CardFile, IsSavedThroughAFreshTemporaryFileOnly) {
  // A link left where a temporary file of a predictable name would be made
  // leads nowhere, and no temporary file is left behind.
  TempDir dir;
  const std::string path = dir.file("card.json");
  const std::string victim = dir.file("victim");
  write_text(victim, "keep");
  std::filesystem::create_symlink(victim, path + ".tmp");
  Card card;
  card[1] = {0x0B, 0x1F};
  save_card_file(path, card);
  save_card_file(path, card);
  EXPECT_EQ(load_card_file(path), card);
  EXPECT_EQ(read_text(victim), "keep");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.file(""))) ++entries;
  EXPECT_EQ(entries, 3u) << "card.json, card.json.tmp (the link) and victim";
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
