// SPDX-License-Identifier: MIT
// write --raw reads its tracks by the one grammar of hex text: the shared
// table of hex cases, each written and read back, or refused with its offset
// and character before a port is asked for.
#include <algorithm>

#include "check_cases.h"
#include "tool_fixture.h"

namespace tavex::test {
namespace {

// What a command line can carry: no NUL; and Wine hands the Windows tool its
// command line through a code page, so ASCII only there.
std::vector<HexCase> command_line_cases() {
  std::vector<HexCase> cases;
  for (const HexCase& c : hex_cases()) {
    if (c.text.find('\0') != std::string::npos) continue;
    if (tool_is_windows() && std::any_of(c.text.begin(), c.text.end(), [](char ch) { return (ch & 0x80) != 0; })) {
      continue;
    }
    cases.push_back(c);
  }
  return cases;
}

// Track 1 holds a byte, so that an empty track 2 still writes a card.
std::vector<std::string> write_raw(const HexCase& c) { return {"write", "--raw", "41", c.text}; }

TEST(ToolHex, RefusedTextsAreNamedBeforeAPortIsAskedFor) {
  for (const HexCase& c : command_line_cases()) {
    if (c.bytes) continue;
    SCOPED_TRACE(c.name);
    const ProcessResult written = run_tool(write_raw(c));
    EXPECT_EQ(written.exit_code, exit_usage) << describe(write_raw(c), written);
    EXPECT_NE(written.err.find("track 2: hex text \"" + c.text + "\": " + c.problem), std::string::npos)
        << describe(write_raw(c), written);
  }
}

TEST_F(ToolOnEmulator, HexTextsAreWrittenAsTheirBytes) {
  for (const HexCase& c : command_line_cases()) {
    if (!c.bytes) continue;
    SCOPED_TRACE(c.name);
    const ProcessResult written = tool(write_raw(c));
    ASSERT_EQ(written.exit_code, exit_success) << describe(write_raw(c), written);
    const ProcessResult read = tool({"read", "--raw", "--json"});
    ASSERT_EQ(read.exit_code, exit_success) << describe({"read", "--raw", "--json"}, read);
    EXPECT_EQ(parse_json(read)["tracks"][1]["hex"], spaced_pairs(*c.bytes));
  }
}

}  // namespace
}  // namespace tavex::test
