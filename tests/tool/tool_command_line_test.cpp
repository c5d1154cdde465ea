// SPDX-License-Identifier: MIT
// The tool without a device: help, usage errors, ports that cannot be opened,
// and the demo.
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "case_name.h"
#include "tool_fixture.h"

namespace tavex::test {
namespace {

TEST(ToolHelp, ListsEverySubcommandAndExitCode) {
  const ProcessResult result = run_tool({"--help"});
  ASSERT_EQ(result.exit_code, exit_success) << describe({"--help"}, result);
  for (const char* subcommand : {"demo", "test", "info", "read", "write", "erase", "set", "led", "reset", "ports"}) {
    EXPECT_NE(result.out.find(std::string("\n  ") + subcommand + " "), std::string::npos) << subcommand;
  }
  for (const char* code : {"\n  0 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  130 "}) {
    EXPECT_NE(result.out.find(code), std::string::npos) << "exit code" << code;
  }
  EXPECT_NE(result.out.find("TAVEX_MSR_PORT"), std::string::npos);
}

class SubcommandHelp : public ::testing::TestWithParam<const char*> {};

TEST_P(SubcommandHelp, ExplainsWithAnExample) {
  const std::vector<std::string> arguments{GetParam(), "--help"};
  const ProcessResult result = run_tool(arguments);
  ASSERT_EQ(result.exit_code, exit_success) << describe(arguments, result);
  EXPECT_NE(result.out.find("Example"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(std::string("tavex-msr ") + GetParam()), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Each, SubcommandHelp,
                         ::testing::Values("demo", "test", "info", "read", "write", "erase", "set", "led", "reset",
                                           "ports"));

struct UsageCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string message;  // part of what standard error must say
};

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// None of these needs a device: the input is refused before a port is opened.
TEST_P(UsageError, ExitsWithTheUsageCodeAndSaysWhy) {
  const UsageCase& c = GetParam();
  const ProcessResult result = run_tool(c.arguments);
  EXPECT_EQ(result.exit_code, exit_usage) << describe(c.arguments, result);
  EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(c.arguments, result);
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageError,
    ::testing::Values(
        UsageCase{"no_subcommand_shows_the_help", {}, "Usage: tavex-msr [OPTIONS] SUBCOMMAND"},
        UsageCase{"unknown_subcommand", {"frobnicate"}, "unknown subcommand \"frobnicate\""},
        UsageCase{"no_port_given", {"info"}, "--port PATH"},
        UsageCase{"no_port_names_the_variable", {"read"}, "TAVEX_MSR_PORT"},
        UsageCase{"malformed_hex",
                  {"write", "--raw", "1B 7"},
                  "track 1: hex text \"1B 7\": '7' at offset 3 has no second digit: each byte is two hex digits"},
        UsageCase{"hex_with_a_letter_that_is_no_digit", {"write", "--raw", "", "1B 7G"}, "track 2"},
        UsageCase{"four_tracks", {"write", "a", "b", "c", "d"}, "At Most 3"},
        UsageCase{"unknown_led", {"led", "purple"}, "purple"},
        UsageCase{"bpi_above_255", {"set", "--bpi", "300"}, "0 to 255"},
        UsageCase{"bpc_with_two_values", {"set", "--bpc", "7,5"}, "--bpc"},
        UsageCase{"nothing_to_set", {"set"}, "nothing to set"},
        UsageCase{"erase_track_4", {"erase", "--tracks", "1,4"}, "--tracks"},
        UsageCase{"zero_timeout", {"--timeout", "0", "read"}, "--timeout"},
        // On the virtual device, which would take each of these and answer
        // success: nothing is armed for a time-out that is no number of
        // seconds, nor for a write of nothing.
        UsageCase{"nan_timeout",
                  {"--port", "virtual", "--timeout", "nan", "read"},
                  "--timeout: \"nan\": the time-out is not a number; give from 0.05 to 86400 seconds"},
        UsageCase{"infinite_timeout", {"--port", "virtual", "-t", "inf", "erase"}, "the time-out is infinite"},
        UsageCase{"negative_infinite_timeout", {"--port", "virtual", "-t", "-inf", "test"}, "is infinite"},
        UsageCase{"timeout_beyond_a_double", {"--port", "virtual", "-t", "1e309", "read"}, "\"1e309\" is out of range"},
        UsageCase{"timeout_below_the_least", {"--port", "virtual", "-t", "0.049", "write", "A"}, "out of range"},
        UsageCase{"timeout_above_a_day", {"--port", "virtual", "-t", "86400.5", "read"}, "out of range"},
        UsageCase{"timeout_that_is_no_number", {"--port", "virtual", "-t", "5s", "read"}, "\"5s\" is not a number"},
        UsageCase{"nan_timeout_of_a_batch", {"--port", "virtual", "-t", "NaN", "batch", "cards.csv"}, "not a number"},
        UsageCase{"three_empty_tracks",
                  {"--port", "virtual", "write", "", "", ""},
                  "all three tracks are empty: there is nothing to write"},
        UsageCase{"one_empty_track", {"--port", "virtual", "write", ""}, "all three tracks are empty"},
        UsageCase{"three_empty_raw_tracks", {"--port", "virtual", "write", "--raw", "", "", ""}, "tracks are empty"},
        UsageCase{"three_empty_tracks_verified", {"--port", "virtual", "write", "--verify", "", ""}, "are empty"},
        UsageCase{"negative_baud", {"--baud", "-5", "info"}, "--baud"},
        UsageCase{"zero_baud",
                  {"--baud", "0", "info"},
                  "--baud: \"0\" is not a bit rate: give a whole number of bits per second from 50 to 4000000"},
        UsageCase{"baud_that_is_no_number", {"--baud", "abc", "info"}, "\"abc\" is not a bit rate"},
        UsageCase{"fractional_baud", {"--baud", "9600.5", "info"}, "\"9600.5\" is not a bit rate"},
        // The framing bytes a character write cannot carry are refused before
        // a port is asked for.
        UsageCase{"esc_in_a_character_track",
                  {"write", "A",
                   "1\x1B"
                   "2"},
                  "track 2 holds an ESC byte (0x1B) at character 2, which a character write cannot carry: the "
                  "device would take it for the next track's marker; write the bytes as they are with --raw"},
        UsageCase{"esc_in_track_3", {"write", "", "", "\x1B"}, "track 3 holds an ESC byte (0x1B) at character 1"},
        UsageCase{"end_of_block_in_track_3",
                  {"write", "A", "1",
                   "12?\x1C"
                   "3"},
                  "track 3 holds \"?\" followed by FS (3F 1C) at character 3, which a character write cannot "
                  "carry: the device would take it for the end of the tracks; write the bytes as they are with "
                  "--raw"},
        UsageCase{"character_track_longer_than_a_track_holds",
                  {"write", std::string(256, 'A')},
                  "track 1 has 256 characters, more than a track holds (255)"}),
    CaseName{});

// 256 pairs of hex digits: one byte more than a raw track holds.
TEST(UsageErrorRaw, TrackOfMoreThan255BytesIsRefused) {
  std::string hex;
  for (int i = 0; i < 256; ++i) hex += i == 0 ? "41" : " 41";
  const std::vector<std::string> arguments{"write", "--raw", hex};
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, exit_usage) << describe(arguments, result);
  EXPECT_NE(result.err.find("track 1 holds 256 bytes; a raw track holds at most 255"), std::string::npos)
      << describe(arguments, result);
}

// Windows has no pseudo-terminal to give the application: whatever follows
// `trace` (its Linux options, global ones, ones it has nowhere), the answer
// is that and a pointer to Linux, never a parse error.
TEST(TraceOnWindows, RefusesWhateverTheOptions) {
  if (!tool_is_windows()) GTEST_SKIP() << "the trace runs here: tests/trace checks it";
  const std::vector<std::vector<std::string>> command_lines{
      {"trace"},
      {"trace", "--device", "COM5", "--link", "x"},
      {"--port", "COM5", "trace", "--json", "--output", "trace.txt", "--show-card-data"},
      {"trace", "--no-such-option", "1", "extra"}};
  for (const std::vector<std::string>& arguments : command_lines) {
    const ProcessResult result = run_tool(arguments);
    EXPECT_EQ(result.exit_code, exit_usage) << describe(arguments, result);
    EXPECT_NE(result.err.find("trace is not available on Windows: it gives the application a pseudo-terminal"),
              std::string::npos)
        << describe(arguments, result);
    EXPECT_NE(result.err.find("run it on Linux"), std::string::npos) << describe(arguments, result);
  }
}

struct OpenFailureCase {
  std::string name;
  std::string path;
  std::string message;
};

class OpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailure, IsALinkFailureWithItsCause) {
  const OpenFailureCase& c = GetParam();
  const std::vector<std::string> arguments{"--port", c.path, "info"};
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, exit_link) << describe(arguments, result);
  EXPECT_NE(result.err.find("cannot open " + c.path + ": " + c.message), std::string::npos)
      << describe(arguments, result);
}

// A network port's causes, the same words on every platform; nothing
// listens on port 1 of loopback.
const std::vector<OpenFailureCase> network_failure_cases = {
    {"network_refused", "tcp://127.0.0.1:1", "connection refused: nothing listens on 127.0.0.1:1"},
    {"network_name_not_found", "rfc2217://no-such-host.invalid:4000",
     "the host name of no-such-host.invalid:4000 was not found"},
    {"network_not_host_port", "tcp://127.0.0.1", "not a network port: write tcp://HOST:PORT"}};

// Each platform's causes, in its own port names (under Wine, COM9 is /dev/null).
std::vector<OpenFailureCase> platform_failure_cases() {
  if (tool_is_windows()) {
    return {{"missing", "\\\\.\\COM199", "no such port"},
            {"above_com9_without_device_namespace", "COM13",
             "no such port by that name: ports above COM9 are named "
             "\\\\.\\COM13"},
            {"not_a_serial_port", "COM9", "not a serial port"}};
  }
  return {{"missing", "/dev/tavex-msr-no-such-port", "no such device"},
          {"under_a_regular_file", "/etc/hostname/ttyUSB0", "no such device"},
          {"regular_file", "/etc/hostname", "not a device"},
          {"directory", "/etc", "not a device"},
          {"not_a_serial_port", "/dev/null", "not a serial port"}};
}

std::vector<OpenFailureCase> open_failure_cases() {
  std::vector<OpenFailureCase> cases = platform_failure_cases();
  cases.insert(cases.end(), network_failure_cases.begin(), network_failure_cases.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFailure, ::testing::ValuesIn(open_failure_cases()), CaseName{});

// Wine lets a second program open a COM port that one holds, so Windows'
// cause (CreateFileA's "access denied") cannot be shown under Wine.
constexpr const char* no_exclusive_ports_under_wine = "Wine does not hold COM ports for one program at a time";

TEST(OpenFailureInUse, NamesTheProgramThatHoldsThePort) {
  if (tool_is_windows()) GTEST_SKIP() << no_exclusive_ports_under_wine;
  const Emulator emulator;
  // Another program holding the port as the library does: an exclusive lock.
  const int fd = open(emulator.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::vector<std::string> arguments{"--port", emulator.port(), "test", "link"};
  const ProcessResult result = run_tool(arguments);
  close(fd);
  EXPECT_EQ(result.exit_code, exit_link) << describe(arguments, result);
  EXPECT_NE(result.err.find("in use by another program ("), std::string::npos) << describe(arguments, result);
  EXPECT_NE(result.err.find("in use by another program (tool_tests (pid " + std::to_string(getpid()) + "))"),
            std::string::npos)
      << describe(arguments, result);
}

// The port is held by a program whose name is longer than the kernel's
// 15-character process name (a copy of the tool, waiting for a swipe): it is
// named in full, and the emulator serving the port is not named at all.
TEST(OpenFailureInUse, NamesTheHolderInFullAndNotTheDevice) {
  if (tool_is_windows()) GTEST_SKIP() << no_exclusive_ports_under_wine;
  namespace fs = std::filesystem;
  const fs::path holder_program =
      fs::temp_directory_path() / ("tavex-msr-holding-the-port-" + std::to_string(getpid()));
  fs::copy_file(TAVEX_MSR_TOOL_PATH, holder_program, fs::copy_options::overwrite_existing);
  Emulator emulator({"--swipe-on-enter"});
  {
    ChildProcess holder({holder_program.string(), "--port", emulator.port(), "--timeout", "20", "read"});
    ASSERT_TRUE(emulator.wait_for_trace("host> 1B 72", std::chrono::seconds(10))) << emulator.trace();
    const std::vector<std::string> arguments{"--port", emulator.port(), "test", "link"};
    const ProcessResult result = run_tool(arguments);
    EXPECT_EQ(result.exit_code, exit_link) << describe(arguments, result);
    EXPECT_NE(result.err.find("in use by another program (" + holder_program.filename().string() + " (pid "),
              std::string::npos)
        << describe(arguments, result);
    EXPECT_EQ(result.err.find("emula"), std::string::npos) << describe(arguments, result);
    holder.send_signal(SIGTERM);
    holder.wait(std::chrono::seconds(10));
  }
  fs::remove(holder_program);
}

struct PermissionCase {
  std::string name;
  mode_t mode;  // given to the port's device file
  std::string message;
};

class OpenFailurePermission : public ::testing::TestWithParam<PermissionCase> {};

// A user who may not open the device is told what fixes it: joining the group
// that owns it, or (when the group has no access) a rule that gives it to one.
TEST_P(OpenFailurePermission, SaysWhatFixesIt) {
  if (tool_is_windows()) GTEST_SKIP() << "device files and their groups are POSIX's";
  const PermissionCase& c = GetParam();
  const group* dialout = getgrnam("dialout");
  if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv") || dialout == nullptr) {
    GTEST_SKIP() << "needs root, setpriv and a dialout group to run the tool as another user";
  }
  const Emulator emulator;
  ASSERT_EQ(chown(emulator.port().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(emulator.port().c_str(), c.mode), 0);
  const std::vector<std::string> argv{"/usr/bin/setpriv",  "--reuid=65534", "--regid=65534", "--clear-groups",
                                      TAVEX_MSR_TOOL_PATH, "--port",        emulator.port(), "info"};
  const ProcessResult result = run_process(argv);
  EXPECT_EQ(result.exit_code, exit_link) << describe(argv, result);
  EXPECT_NE(result.err.find("cannot open " + emulator.port() + ": permission denied: " + c.message), std::string::npos)
      << describe(argv, result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailurePermission,
    ::testing::Values(PermissionCase{"group_may_use_it", 0660,
                                     "the device belongs to the group \"dialout\", which this user is not a member "
                                     "of; membership of the group that owns the device fixes it (dialout on "
                                     "Debian): sudo usermod -aG dialout \"$USER\""},
                      PermissionCase{"owner_only", 0600, "only its owner, root, may open the device"}),
    CaseName{});

TEST(Demo, WritesAndReadsBackACardOnTheVirtualDevice) {
  const ProcessResult result = run_tool({"demo"});
  ASSERT_EQ(result.exit_code, exit_success) << describe({"demo"}, result);
  EXPECT_NE(result.err.find("no real device is used"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("Track 1: TAVEX SAMPLE CARD^0123456789"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("FAILED"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("The card was written and read back"), std::string::npos) << result.out;
}

TEST(Demo, JsonHasEveryStepSucceed) {
  const ProcessResult result = run_tool({"demo", "--json"});
  ASSERT_EQ(result.exit_code, exit_success) << describe({"demo", "--json"}, result);
  const nlohmann::json doc = parse_json(result);
  EXPECT_EQ(doc["command"], "demo");
  EXPECT_EQ(doc["ok"], true);
  ASSERT_GE(doc["steps"].size(), 10u) << doc.dump(2);
  int compared = 0;
  for (const nlohmann::json& step : doc["steps"]) {
    EXPECT_EQ(step["ok"], true) << step.dump();
    if (step["name"].get<std::string>().rfind("Compare", 0) == 0) {
      ++compared;
      EXPECT_EQ(step["detail"], "all three tracks match");
    }
  }
  EXPECT_EQ(compared, 3);
}

// On Windows: the COM ports of the Wine environment (see cmake/wine-run), by
// the names that open them.
void expect_wine_ports(const nlohmann::json& ports) {
  std::vector<std::string> paths;
  for (const nlohmann::json& port : ports) {
    paths.push_back(port["path"]);
    EXPECT_TRUE(port["kind"] == "usb" || port["kind"] == "uart" || port["kind"] == "other") << port.dump();
    EXPECT_FALSE(port.contains("probe")) << "nothing is sent without --probe: " << port.dump();
  }
  for (const char* expected : {"COM5", "COM6", "COM7", "COM9", "\\\\.\\COM12"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected << " in " << ports.dump();
  }
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "COM12"), paths.end()) << "COM12 opens as \\\\.\\COM12 only";
}

TEST(Ports, JsonListsPortsWithTheirKind) {
  const ProcessResult result = run_tool({"ports", "--json"});
  ASSERT_EQ(result.exit_code, exit_success) << describe({"ports", "--json"}, result);
  const nlohmann::json doc = parse_json(result);
  ASSERT_TRUE(doc["ports"].is_array()) << result.out;
  if (tool_is_windows()) return expect_wine_ports(doc["ports"]);
  for (const nlohmann::json& port : doc["ports"]) {
    EXPECT_TRUE(port["kind"] == "usb" || port["kind"] == "uart" || port["kind"] == "pty" || port["kind"] == "virtual")
        << port.dump();
    EXPECT_EQ(port.contains("pid"), port["kind"] == "virtual") << port.dump();
    EXPECT_EQ(port["path"].get<std::string>().rfind("/dev/", 0), 0u) << port.dump();
    EXPECT_FALSE(port.contains("probe")) << "nothing is sent without --probe: " << port.dump();
  }
}

// Two virtual devices behind links in the temporary folder, one of them mute:
// the listing finds both, with their links, and the probe marks the one that answers.
TEST(Ports, ProbeMarksThePortsThatAnswerAsThisDevice) {
  // On Windows the probe of the environment's own COM ports is a test of the
  // Windows build (windows_tool_probe), which takes them for itself.
  if (tool_is_windows()) GTEST_SKIP() << "links in the temporary folder are POSIX's";
  namespace fs = std::filesystem;
  const std::string prefix = "tavex-msr-probe-" + std::to_string(getpid()) + "-";
  const std::string live_link = (fs::temp_directory_path() / (prefix + "live")).string();
  const std::string mute_link = (fs::temp_directory_path() / (prefix + "mute")).string();
  const Emulator live({"--link", live_link});
  const Emulator mute({"--link", mute_link, "--fault", "no-answer"});

  const std::vector<std::string> arguments{"ports", "--probe", "--json", prefix};
  const ProcessResult result = run_tool(arguments);
  ASSERT_EQ(result.exit_code, exit_success) << describe(arguments, result);
  const nlohmann::json ports = parse_json(result)["ports"];
  ASSERT_EQ(ports.size(), 2u) << describe(arguments, result);
  for (const nlohmann::json& port : ports) {
    EXPECT_EQ(port["kind"], "virtual") << port.dump();
    EXPECT_NE(port["description"].get<std::string>().find("served by tavex-msr-emulator (pid "), std::string::npos)
        << port.dump();
    const bool is_live = port["path"] == fs::canonical(live.port()).string();
    // Other programs on the machine may leave links in the temporary folder
    // that point at a pty number reused here: look for ours only.
    const std::vector<std::string> links = port["links"].get<std::vector<std::string>>();
    const auto has_link = [&](const std::string& link) {
      return std::find(links.begin(), links.end(), link) != links.end();
    };
    EXPECT_TRUE(has_link(is_live ? live_link : mute_link)) << port.dump();
    EXPECT_FALSE(has_link(is_live ? mute_link : live_link)) << port.dump();
    EXPECT_EQ(port["probe"]["answered"], is_live) << port.dump();
  }

  const ProcessResult human = run_tool({"ports", "--probe", prefix + "live"});
  EXPECT_NE(human.out.find("probe: THIS DEVICE ANSWERS HERE"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("1 of 1 port answered as this device does at 9600 bit/s."), std::string::npos) << human.out;
  const ProcessResult none = run_tool({"ports", prefix + "nothing"});
  EXPECT_NE(none.out.find("No serial ports match"), std::string::npos) << none.out;
}

}  // namespace
}  // namespace tavex::test
