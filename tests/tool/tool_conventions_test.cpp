// SPDX-License-Identifier: MIT
// The conventions every run shares: the version, --quiet and --verbose.
#include "tavexmsr_device.h"
#include "tool_fixture.h"

namespace tavex::test {
namespace {

TEST(ToolVersion, NamesTheProjectVersionAndTheLibrarys) {
  for (const char* flag : {"--version", "-V"}) {
    const ProcessResult result = run_tool({flag});
    EXPECT_EQ(result.exit_code, exit_success) << describe({flag}, result);
    EXPECT_EQ(result.out, "tavex-msr " TAVEX_MSR_PROJECT_VERSION " (library: Tavex API v1.0)\n") << flag;
  }
}

// The virtual device's notice is the run's only line on standard error.
TEST(ToolQuiet, LeavesOutNoticesButNotErrors) {
  for (const char* flag : {"--quiet", "-q"}) {
    const ProcessResult quiet = run_tool({flag, "--port", "virtual", "info"});
    EXPECT_EQ(quiet.exit_code, exit_success) << describe({flag}, quiet);
    EXPECT_EQ(quiet.err, "") << flag;
    EXPECT_NE(quiet.out.find("Model:"), std::string::npos) << quiet.out;
  }
  const ProcessResult noisy = run_tool({"--port", "virtual", "info"});
  EXPECT_NE(noisy.err.find("virtual reader/encoder"), std::string::npos) << noisy.err;

  const ProcessResult failed = run_tool({"-q", "--port", "/dev/tavex-no-such-port", "info"});
  EXPECT_EQ(failed.exit_code, exit_link);
  EXPECT_NE(failed.err.find("error: cannot open /dev/tavex-no-such-port"), std::string::npos) << failed.err;
}

TEST(ToolVerbose, ShowsEachFrameAndReplyInHex) {
  for (const char* flag : {"--verbose", "-v"}) {
    const std::vector<std::string> arguments{flag, "--port", "virtual", "info", "--json"};
    const ProcessResult result = run_tool(arguments);
    EXPECT_EQ(result.exit_code, exit_success) << describe(arguments, result);
    EXPECT_NE(result.err.find("> 1B 74"), std::string::npos) << result.err;     // the model query
    EXPECT_NE(result.err.find("< 1B 33 30"), std::string::npos) << result.err;  // model "3"
    EXPECT_NO_THROW(parse_json(result));  // standard output still holds the document alone
  }
}

// On a port that is not the virtual device the tool relays the line itself
// (through a pty on POSIX, a byte stream of its own on Windows): each frame
// and reply once, whole, in order, and the run works as without it.
using ToolVerboseOnAPort = ToolOnEmulator;

TEST_F(ToolVerboseOnAPort, ShowsEachFrameAndReplyOnceInOrder) {
  const ProcessResult result = tool({"--verbose", "read", "--raw"});
  ASSERT_EQ(result.exit_code, exit_success) << describe({"--verbose", "read", "--raw"}, result);
  // The link test that begins every card operation, then the read.
  EXPECT_EQ(result.err,
            "host> 1B 65\n"
            "device< 1B 79\n"
            "host> 1B 6D\n"
            "device< 1B 73 1B 01 00 1B 02 00 1B 03 00 3F 1C 1B 30\n")
      << "the frames as the relay saw them";
  EXPECT_NE(result.out.find("Read: the card is blank"), std::string::npos) << result.out;
}

TEST_F(ToolVerboseOnAPort, RefusesARateItCannotSet) {
  const ProcessResult result = tool({"--verbose", "--baud", "12345", "info"});
  EXPECT_EQ(result.exit_code, exit_usage) << describe({"--verbose", "--baud", "12345"}, result);
  EXPECT_NE(result.err.find("standard bit rate"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tavex::test
