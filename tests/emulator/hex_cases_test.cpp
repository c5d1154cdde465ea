// SPDX-License-Identifier: MIT
// The shared table of hex text cases through the library's export, through
// tavex_common's wrapper (the emulator's, the tool's and the station's
// reader), and through the emulator's card file.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "card_file.h"
#include "hex_bytes.h"
#include "check_cases.h"
#include "hex_dump.h"
#include "tavexmsr_device.h"
#include "temp_dir.h"

namespace tavex::test {
namespace {

class HexCases : public ::testing::TestWithParam<HexCase> {};

std::string digits_of(const std::vector<std::uint8_t>& bytes) { return common::hex_pairs(bytes, ""); }

TEST_P(HexCases, TheExportReadsThem) {
  const HexCase& c = GetParam();
  std::vector<std::uint8_t> bytes(c.text.size());
  int count = -1;
  int offset = -1;
  const int code = msr_parse_hex(c.text.data(), static_cast<int>(c.text.size()), bytes.data(),
                                 static_cast<int>(bytes.size()), &count, &offset);
  bytes.resize(static_cast<std::size_t>(count));
  if (c.bytes) {
    EXPECT_EQ(code, MSR_CHECK_OK);
    EXPECT_EQ(digits_of(bytes), *c.bytes);
  } else {
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(offset, static_cast<int>(c.offset));
    EXPECT_NE(c.problem.find(msr_check_text(code)), std::string::npos) << "the words are the library's";
  }
}

TEST_P(HexCases, TheCommonWrapperReadsThem) {
  const HexCase& c = GetParam();
  const common::HexParse parsed = common::parse_hex_pairs(c.text);
  if (c.bytes) {
    EXPECT_FALSE(parsed.refused_at) << parsed.problem;
    EXPECT_EQ(digits_of(parsed.bytes), *c.bytes);
  } else {
    EXPECT_EQ(parsed.refused_at, c.offset);
    EXPECT_EQ(parsed.problem, c.problem);
  }
}

TEST_P(HexCases, TheCardFileReadsThem) {
  const HexCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("card.json");
  write_text(path, nlohmann::json{{"track1", c.text}, {"track2", ""}, {"track3", ""}}.dump());
  if (c.bytes) {
    const emulator::Card card = emulator::load_card_file(path);
    EXPECT_EQ(digits_of(card[0]), *c.bytes);
    return;
  }
  try {
    emulator::load_card_file(path);
    ADD_FAILURE() << "the card file loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "card file " + path + ": track1: hex text: " + c.problem);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HexCases, ::testing::ValuesIn(hex_cases()),
                         [](const auto& named) { return named.param.name; });

}  // namespace
}  // namespace tavex::test
