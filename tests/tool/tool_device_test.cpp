// SPDX-License-Identifier: MIT
// Each subcommand against the emulator: output, exit code, JSON parsed back.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "case_name.h"
#include "tavexmsr_device.h"
#include "tool_fixture.h"

namespace tavex::test {
namespace {

using Json = nlohmann::json;

TEST_F(ToolOnEmulator, CharacterTracksWrittenAreReadBack) {
  const ProcessResult written = tool({"write", "HELLO WORLD", "1234567890", "=42"});
  ASSERT_EQ(written.exit_code, exit_success) << describe({"write"}, written);
  // Success in words, with the tracks, not the success status.
  EXPECT_NE(written.out.find("Written: tracks 1, 2 and 3\n"), std::string::npos) << written.out;

  const ProcessResult read = tool({"read"});
  ASSERT_EQ(read.exit_code, exit_success) << describe({"read"}, read);
  EXPECT_EQ(read.out, "Track 1: HELLO WORLD\nTrack 2: 1234567890\nTrack 3: =42\nRead: tracks 1, 2 and 3\n");

  const ProcessResult json = tool({"read", "--json"});
  ASSERT_EQ(json.exit_code, exit_success) << describe({"read", "--json"}, json);
  const Json doc = parse_json(json);
  EXPECT_EQ(doc["command"], "read");
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["exit_code"], 0);
  EXPECT_EQ(doc["mode"], "characters");
  EXPECT_EQ(doc["status"]["value"], 48);
  EXPECT_EQ(doc["status"]["meaning"], msr_result_text(0x30)) << "JSON keeps the status, in the library's words";
  ASSERT_EQ(doc["tracks"].size(), 3u);
  EXPECT_EQ(doc["tracks"][0]["text"], "HELLO WORLD");
  EXPECT_EQ(doc["tracks"][1]["text"], "1234567890");
  EXPECT_EQ(doc["tracks"][2]["text"], "=42");
  EXPECT_EQ(doc["tracks"][2]["hex"], "3D 34 32");
  EXPECT_EQ(doc["tracks"][2]["track"], 3);
  const ProcessResult erased = tool({"erase", "--tracks", "1,3"});
  EXPECT_EQ(erased.out, "Erased: tracks 1 and 3\n") << describe({"erase"}, erased);
}

TEST_F(ToolOnEmulator, RawTracksWrittenAreReadBackAsHex) {
  const ProcessResult written = tool({"write", "--raw", "A1 B2 C3", "1b733f", "00\tFF  80"});
  ASSERT_EQ(written.exit_code, exit_success) << describe({"write", "--raw"}, written);

  const ProcessResult read = tool({"read", "--raw"});
  ASSERT_EQ(read.exit_code, exit_success) << describe({"read", "--raw"}, read);
  EXPECT_NE(read.out.find("Track 1 (3 bytes): A1 B2 C3\n"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("Track 2 (3 bytes): 1B 73 3F\n"), std::string::npos) << read.out;

  const ProcessResult json = tool({"read", "--raw", "--json"});
  ASSERT_EQ(json.exit_code, exit_success) << describe({"read", "--raw", "--json"}, json);
  const Json doc = parse_json(json);
  EXPECT_EQ(doc["mode"], "raw");
  EXPECT_EQ(doc["tracks"][0]["hex"], "A1 B2 C3");
  EXPECT_EQ(doc["tracks"][1]["hex"], "1B 73 3F");
  EXPECT_EQ(doc["tracks"][2]["hex"], "00 FF 80");
  EXPECT_EQ(doc["tracks"][2]["length"], 3);
  EXPECT_FALSE(doc["tracks"][0].contains("text"));
}

TEST_F(ToolOnEmulator, EraseClearsOnlyTheSelectedTracks) {
  ASSERT_EQ(tool({"write", "ONE", "22", "33"}).exit_code, exit_success);
  const ProcessResult erased = tool({"erase", "--tracks", "2", "--json"});
  ASSERT_EQ(erased.exit_code, exit_success) << describe({"erase"}, erased);
  const Json doc = parse_json(erased);
  EXPECT_EQ(doc["tracks"], Json::array({2}));
  EXPECT_EQ(doc["selection"], 2);
  EXPECT_EQ(doc["status"]["value"], 48);
  // The emulator may trace a frame a moment after the tool has exited.
  EXPECT_TRUE(emulator_.wait_for_trace("host> 1B 63 02", std::chrono::seconds(5))) << emulator_.trace();

  const Json raw = parse_json(tool({"read", "--raw", "--json"}));
  EXPECT_GT(raw["tracks"][0]["length"], 0);
  EXPECT_EQ(raw["tracks"][1]["length"], 0);
  EXPECT_GT(raw["tracks"][2]["length"], 0);
}

TEST_F(ToolOnEmulator, TestRunsLinkRamAndSensorTests) {
  const ProcessResult human = tool({"test"});
  ASSERT_EQ(human.exit_code, exit_success) << describe({"test"}, human);
  EXPECT_NE(human.out.find("link test:    passed"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("sensor test:  passed"), std::string::npos) << human.out;

  const ProcessResult json = tool({"test", "link", "ram", "--json"});
  ASSERT_EQ(json.exit_code, exit_success) << describe({"test", "--json"}, json);
  const Json doc = parse_json(json);
  ASSERT_EQ(doc["tests"].size(), 2u);
  EXPECT_EQ(doc["tests"][0]["name"], "link");
  EXPECT_EQ(doc["tests"][1]["name"], "ram");
  EXPECT_EQ(doc["tests"][1]["status"]["value"], 48);
  EXPECT_EQ(emulator_.trace().find("host> 1B 86"), emulator_.trace().rfind("host> 1B 86")) << "one sensor test";
}

TEST_F(ToolOnEmulator, InfoShowsWhatSetChanged) {
  const Json before = parse_json(tool({"info", "--json"}));
  EXPECT_EQ(before["device"]["model"], "3");
  EXPECT_EQ(before["device"]["firmware"], "TVX 1.00");
  EXPECT_EQ(before["device"]["coercivity"]["meaning"], "high");
  EXPECT_FALSE(before["library_version"].get<std::string>().empty());

  const ProcessResult set = tool({"set", "--coercivity", "low", "--leading-zero", "10,0x14", "--bpi", "0x20"});
  ASSERT_EQ(set.exit_code, exit_success) << describe({"set"}, set);
  EXPECT_NE(set.out.find("coercivity low: done"), std::string::npos) << set.out;
  // The emulator may trace a frame a moment after the tool has exited.
  EXPECT_TRUE(emulator_.wait_for_trace("host> 1B 62 20", std::chrono::seconds(5))) << emulator_.trace();

  const Json after = parse_json(tool({"info", "--json"}));
  EXPECT_EQ(after["device"]["coercivity"]["text"], "L");
  EXPECT_EQ(after["device"]["coercivity"]["meaning"], "low");
  EXPECT_EQ(after["device"]["leading_zero"]["tracks_1_3"], 10);
  EXPECT_EQ(after["device"]["leading_zero"]["track_2"], 20);

  const ProcessResult human = tool({"info"});
  EXPECT_NE(human.out.find("Coercivity:    low (L, 0x4C)"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("Leading zeros: 10 (tracks 1 and 3), 20 (track 2)"), std::string::npos) << human.out;
}

struct StatusCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;  // the byte the device answers with
};

class DeviceStatusError : public ToolOnEmulator, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DeviceStatusError, ExitsWithTheStatusExplained) {
  const StatusCase& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--json");
  const ProcessResult result = tool(arguments);
  EXPECT_EQ(result.exit_code, exit_device_status) << describe(arguments, result);
  // A card operation's refusal says so, with the status and what to try.
  const std::string meaning = c.arguments[0] == "write"
                                  ? std::string("the device refused the write (") + msr_result_text(c.status) +
                                        "): the tracks passed the checks, so check the device's settings"
                                  : std::string("the device answered with ") + msr_result_text(c.status);
  EXPECT_NE(result.err.find(meaning), std::string::npos) << describe(arguments, result);
  const Json doc = parse_json(result);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["exit_code"], exit_device_status);
  EXPECT_NE(doc["error"].get<std::string>().find(meaning), std::string::npos) << doc.dump(2);
  const Json& status = doc.contains("settings") ? doc["settings"].back()["status"] : doc["status"];
  EXPECT_EQ(status["value"], c.status) << doc.dump(2);
  EXPECT_EQ(status["ok"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceStatusError,
    ::testing::Values(StatusCase{"letters_on_a_numeric_track_sent_anyway", {"write", "--force", "ABC", "abc"}, 0x39},
                      StatusCase{"density_of_a_fifth_track", {"set", "--bpi", "0x51"}, 0x33},
                      StatusCase{"nine_bits_per_character", {"set", "--bpc", "9,5,5"}, 0x33}),
    CaseName{});

struct FrameCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string frame;  // as the emulator's trace shows it
};

class SendOnlyCommand : public ToolOnEmulator, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(SendOnlyCommand, SendsItsFrame) {
  const FrameCase& c = GetParam();
  const ProcessResult result = tool(c.arguments);
  EXPECT_EQ(result.exit_code, exit_success) << describe(c.arguments, result);
  EXPECT_TRUE(emulator_.wait_for_trace("host> " + c.frame + "  ", std::chrono::seconds(5))) << emulator_.trace();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendOnlyCommand,
    ::testing::Values(FrameCase{"leds_off", {"led", "off"}, "1B 81"}, FrameCase{"leds_on", {"led", "on"}, "1B 82"},
                      FrameCase{"green", {"led", "green"}, "1B 83"}, FrameCase{"yellow", {"led", "yellow"}, "1B 84"},
                      FrameCase{"red", {"led", "red"}, "1B 85"}, FrameCase{"reset", {"reset"}, "1B 61"}),
    CaseName{});

// Data that does not fit in one frame is refused before anything is sent.
TEST_F(ToolOnEmulator, WriteTooLongForTheFrameSendsNothing) {
  const std::string two_hundred(200, '1');
  const ProcessResult text = tool({"write", two_hundred, two_hundred, two_hundred});
  EXPECT_EQ(text.exit_code, exit_usage) << describe({"write", "600 characters"}, text);
  EXPECT_NE(text.err.find("600 characters together, more than one write frame carries (500)"), std::string::npos)
      << text.err;

  std::string full_track;  // 255 bytes, none of them zero, so nothing is trimmed
  for (int i = 0; i < 255; ++i) full_track += i == 0 ? "11" : " 11";
  const ProcessResult raw = tool({"write", "--raw", full_track, full_track});
  EXPECT_EQ(raw.exit_code, exit_usage) << describe({"write", "--raw", "510 bytes"}, raw);
  EXPECT_NE(raw.err.find("(497)"), std::string::npos) << raw.err;

  EXPECT_EQ(emulator_.trace().find("host> 1B 77"), std::string::npos) << emulator_.trace();
  EXPECT_EQ(emulator_.trace().find("host> 1B 6E"), std::string::npos) << emulator_.trace();
}

// A device on the network, as behind a serial server: the emulator on TCP,
// its tcp:// URL given as the port to a card operation and to a batch.
TEST(ToolOnTcp, WritesReadsAndRunsABatchAtAUrl) {
  Emulator emulator({"--listen", "127.0.0.1:0"});
  const std::string url = emulator.pty_path();
  ASSERT_EQ(url.rfind("tcp://127.0.0.1:", 0), 0u) << url;
  const ProcessResult written = run_tool({"--port", url, "write", "OVER TCP", "1234"});
  ASSERT_EQ(written.exit_code, exit_success) << describe({"write"}, written);
  const ProcessResult read = run_tool({"--port", url, "read"});
  ASSERT_EQ(read.exit_code, exit_success) << describe({"read"}, read);
  EXPECT_EQ(read.out.rfind("Track 1: OVER TCP\nTrack 2: 1234\n", 0), 0u) << read.out;

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tavex-msr-tcp-batch-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string cards = (folder / "cards.csv").string(), results = (folder / "results.csv").string();
  std::ofstream(cards) << "track1,track2,track3\nFIRST,111,\nSECOND,222,\n";
  const ProcessResult batch = run_tool({"--port", url, "batch", "--results", results, cards});
  EXPECT_EQ(batch.exit_code, exit_success) << describe({"batch"}, batch);
  std::ostringstream text_of_results;
  text_of_results << std::ifstream(results).rdbuf();
  const std::string text = text_of_results.str();
  EXPECT_NE(text.find("written"), std::string::npos) << text;
  std::filesystem::remove_all(folder);
}

TEST(VirtualPort, RunsInProcessWithANotice) {
  const ProcessResult result = run_tool({"--port", "virtual", "test", "link", "ram"});
  EXPECT_EQ(result.exit_code, exit_success) << describe({"--port", "virtual", "test"}, result);
  EXPECT_NE(result.err.find("no real device is used"), std::string::npos) << result.err;
}

TEST(VirtualPort, IsTakenFromTheEnvironment) {
  const ProcessResult result = run_tool({"write", "--json", "ENV"}, {{"TAVEX_MSR_PORT", "virtual"}});
  EXPECT_EQ(result.exit_code, exit_success) << describe({"write", "ENV"}, result);
  EXPECT_EQ(parse_json(result)["tracks"][0]["text"], "ENV");
  EXPECT_NE(result.err.find("no real device is used"), std::string::npos) << result.err;
}

class VirtualCard : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(file_); }
  const std::string file_ = (std::filesystem::temp_directory_path() /
                             ("tavex-msr-card-" + std::to_string(getpid()) + "-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json"))
                                .string();
};

TEST_F(VirtualCard, IsKeptInAFileBetweenRuns) {
  const std::vector<std::string> options{"--port", "virtual", "--virtual-card", file_};
  std::vector<std::string> write = options;
  write.insert(write.end(), {"write", "KEPT", "42", "43"});
  const ProcessResult written = run_tool(write);
  ASSERT_EQ(written.exit_code, exit_success) << describe(write, written);
  EXPECT_NE(written.err.find("and is kept in " + file_), std::string::npos) << written.err;

  std::vector<std::string> read = options;
  read.insert(read.end(), {"read", "--json"});
  const ProcessResult result = run_tool(read);
  ASSERT_EQ(result.exit_code, exit_success) << describe(read, result);
  EXPECT_EQ(parse_json(result)["tracks"][0]["text"], "KEPT");
}

TEST_F(VirtualCard, ThatIsNotACardStopsTheVirtualDeviceFromStarting) {
  std::ofstream(file_) << "{not json";
  const std::vector<std::string> arguments{"--port", "virtual", "--virtual-card", file_, "read"};
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, 1) << describe(arguments, result);
  EXPECT_NE(result.err.find("the virtual reader/encoder could not start: "), std::string::npos)
      << describe(arguments, result);
}

TEST_F(VirtualCard, ThatIsAFifoIsRefusedWithoutWaiting) {
  // Opened, a FIFO would wait for a writer for ever.
  ASSERT_EQ(mkfifo(file_.c_str(), 0644), 0);
  const std::vector<std::string> arguments{"--port", "virtual", "--virtual-card", file_, "read"};
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, 1) << describe(arguments, result);
  EXPECT_NE(result.err.find("card file " + file_ + ": is "), std::string::npos) << describe(arguments, result);
  EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << describe(arguments, result);
  EXPECT_TRUE(std::filesystem::is_fifo(file_));
}

TEST_F(VirtualCard, IsRefusedWithARealPort) {
  const std::vector<std::string> arguments{"--port", "/dev/ttyUSB0", "--virtual-card", file_, "info"};
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, exit_usage) << describe(arguments, result);
  EXPECT_NE(result.err.find("--virtual-card applies to the virtual device only"), std::string::npos)
      << describe(arguments, result);
}

}  // namespace
}  // namespace tavex::test
