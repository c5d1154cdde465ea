// SPDX-License-Identifier: MIT
// What one character write can carry: the shared table of track cases
// through the library's msr_check_write, and through the tool's write, which
// refuses each case the check refuses before a port is asked for, naming the
// track, at the settings --bpc names (--force leaves the framing alone).
#include <algorithm>

#include "check_cases.h"
#include "tool_fixture.h"

namespace tavex::test {
namespace {

class TrackCases : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackCases, TheExportNamesTheTrackAndTheOffset) {
  const TrackCase& c = GetParam();
  int track = -1;
  int offset = -1;
  const auto length = [&](std::size_t i) { return static_cast<int>(c.tracks[i].size()); };
  EXPECT_EQ(msr_check_write(c.tracks[0].data(), length(0), c.tracks[1].data(), length(1), c.tracks[2].data(), length(2),
                            c.bpc_pointer(), &track, &offset),
            c.code);
  EXPECT_EQ(track, c.track);
  EXPECT_EQ(offset, c.offset);
}

// The cases the check refuses that a command line can hold (no NUL).
std::vector<TrackCase> command_line_refusals() {
  std::vector<TrackCase> cases;
  for (const TrackCase& c : track_cases()) {
    const bool nul = std::any_of(c.tracks.begin(), c.tracks.end(),
                                 [](const std::string& t) { return t.find('\0') != std::string::npos; });
    if (c.code != MSR_CHECK_OK && !nul) cases.push_back(c);
  }
  return cases;
}

class ToolTrackRefusals : public ::testing::TestWithParam<TrackCase> {};

TEST_P(ToolTrackRefusals, AreNamedBeforeAPortIsAskedFor) {
  const TrackCase& c = GetParam();
  // A case of the framing alone is sent with --force, which leaves the
  // framing checked; a case of the sets names the settings.
  const std::vector<std::string> arguments{"write", c.bits_per_character ? "--bpc=" + c.bpc_option() : "--force",
                                           c.tracks[0], c.tracks[1], c.tracks[2]};
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, exit_usage) << describe(arguments, result);
  const std::string where = c.track == 0 ? "the three tracks hold" : "track " + std::to_string(c.track);
  EXPECT_NE(result.err.find("error: " + where), std::string::npos) << describe(arguments, result);
}

const auto case_name = [](const auto& named) { return named.param.name; };
INSTANTIATE_TEST_SUITE_P(Table, TrackCases, ::testing::ValuesIn(track_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Table, ToolTrackRefusals, ::testing::ValuesIn(command_line_refusals()), case_name);

}  // namespace
}  // namespace tavex::test
