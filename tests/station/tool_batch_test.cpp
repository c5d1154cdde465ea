// SPDX-License-Identifier: MIT
// write --verify, batch and read --decode of the built tavex-msr against the
// test device: a good batch, a mismatch (the card changed between the write
// and the read-back), refused rows, Ctrl-C in the middle, --start-row.
#include <signal.h>

#include "station_fixture.h"

namespace tavex::test {
namespace {

enum Exit : int { exit_success = 0, exit_usage = 2, exit_device_status = 4, exit_interrupted = 130 };

class ToolBatch : public ::testing::Test {
 protected:
  void plug_in(const std::string& plan = "") { device_ = std::make_unique<TestDevice>(dir_.file("port"), plan); }
  ProcessResult tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--port", device_->port(), "--timeout", "10"});
    last_ = arguments;
    return run_tool(arguments);
  }
  std::string said(const ProcessResult& result) const { return describe(last_, result) + device_->trace(); }
  std::string csv(const std::string& text) {
    const std::string path = dir_.file("cards.csv");
    write_file(path, text);
    return path;
  }

  ScratchDir dir_;
  std::unique_ptr<TestDevice> device_;
  std::vector<std::string> last_;
};

TEST_F(ToolBatch, WriteVerifyReadsTheCardBack) {
  plug_in();
  const ProcessResult result = tool({"write", "--verify", "HELLO", "12345"});
  EXPECT_EQ(result.exit_code, exit_success) << said(result);
  EXPECT_NE(result.out.find("Verify: verified"), std::string::npos) << said(result);
  EXPECT_NE(result.out.find("Track 3: not written: left as it was"), std::string::npos) << said(result);
  EXPECT_TRUE(device_->wait_trace("arm read"));
}

TEST_F(ToolBatch, WriteVerifyMismatchNamesTheTracks) {
  plug_in("swipe,blank");
  const ProcessResult result = tool({"--json", "write", "--verify", "HELLO", "12345", "678"});
  EXPECT_EQ(result.exit_code, exit_device_status) << said(result);
  const nlohmann::json doc = nlohmann::json::parse(result.out);
  EXPECT_EQ(doc["verify"]["result"], "mismatch");
  EXPECT_EQ(doc["verify"]["tracks_differing"], nlohmann::json::array({1, 2, 3}));
  EXPECT_NE(result.err.find("tracks 1, 2 and 3 read back differently"), std::string::npos) << said(result);
}

TEST_F(ToolBatch, PlainWriteSaysWhichTracksWereLeftAsTheyWere) {
  plug_in();
  const ProcessResult text = tool({"write", "ONE"});
  EXPECT_EQ(text.exit_code, exit_success) << said(text);
  EXPECT_NE(text.out.find("Track 2 not written: left as it was"), std::string::npos) << said(text);
  EXPECT_NE(text.out.find("Track 3 not written: left as it was"), std::string::npos) << said(text);
  const ProcessResult json = tool({"--json", "write", "ONE", "", "3"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["left_as_it_was"], nlohmann::json::array({2})) << said(json);
}

TEST_F(ToolBatch, GoodBatchVerifiesEveryRow) {
  plug_in();
  const std::string results = dir_.file("results.csv");
  const ProcessResult result =
      tool({"batch", csv("track1,track2,track3\nALPHA,111,\n\"BRAVO, TWO\",222,333\nCHARLIE,,\n"), "--verify",
            "--results", results});
  EXPECT_EQ(result.exit_code, exit_success) << said(result);
  EXPECT_NE(result.out.find("row 1/3: verified (track 3 not written: left as it was)"), std::string::npos)
      << said(result);
  EXPECT_NE(result.out.find("row 2/3: verified"), std::string::npos) << said(result);
  EXPECT_NE(result.out.find("row 3/3: verified"), std::string::npos) << said(result);
  EXPECT_EQ(read_file(results),
            "row,line,result,status,tracks_differing,detail\r\n"
            "1,2,verified,48,,track 3 not written: left as it was\r\n"
            "2,3,verified,48,,\r\n"
            "3,4,verified,48,,track 2 not written: left as it was; track 3 not written: left as it was\r\n");
}

TEST_F(ToolBatch, MismatchAndRefusedRowsAreRecordedAndTheBatchGoesOn) {
  // Row 1: the card is swapped for a blank one before its read-back. Row 2
  // holds an ESC (refused before sending, no swipe). Row 3: letters on track
  // 2, which the device refuses. Row 4 has four fields. Row 5 is good.
  plug_in("swipe,blank");
  const std::string results = dir_.file("results.csv");
  const ProcessResult result = tool({"--json", "batch", csv("ONE,1\nTW\x1BO,2\nTHREE,ABC\nA,B,C,D\nFIVE,5\n"),
                                     "--verify", "--results", results});
  EXPECT_EQ(result.exit_code, exit_device_status) << said(result);
  const nlohmann::json rows = nlohmann::json::parse(result.out)["rows"];
  ASSERT_EQ(rows.size(), 5u) << said(result);
  EXPECT_EQ(rows[0]["result"], "mismatch");
  EXPECT_EQ(rows[0]["tracks_differing"], nlohmann::json::array({1, 2}));
  EXPECT_EQ(rows[1]["result"], "refused");
  EXPECT_NE(rows[1]["detail"].get<std::string>().find("ESC"), std::string::npos);
  EXPECT_EQ(rows[2]["result"], "refused");
  EXPECT_EQ(rows[2]["status"], 0x39);
  EXPECT_EQ(rows[3]["result"], "refused");
  EXPECT_EQ(rows[4]["result"], "verified");
  const std::string file = read_file(results);
  EXPECT_NE(file.find("1,1,mismatch,48,1 2,tracks 1 and 2 read back differently"), std::string::npos) << file;
  EXPECT_NE(file.find("5,5,verified,48,,"), std::string::npos) << file;
}

TEST_F(ToolBatch, CtrlCStopsAfterCancellingTheDevice) {
  plug_in("swipe,swipe,hold");
  const std::string results = dir_.file("results.csv");
  ChildProcess batch({tool_program(TAVEX_MSR_TOOL_PATH), "--port", device_->port(), "batch", csv("ONE,1\nTWO,2\nTHREE,3\n"),
                      "--verify", "--results", results});
  ASSERT_TRUE(device_->wait_armed(3)) << device_->trace();
  batch.send_signal(SIGINT);
  const ProcessResult result = batch.wait(std::chrono::seconds(10));
  EXPECT_EQ(result.exit_code, exit_interrupted) << result.out << result.err;
  EXPECT_TRUE(device_->wait_trace("host> 1B 61")) << device_->trace();
  const std::string file = read_file(results);
  EXPECT_NE(file.find("1,1,verified"), std::string::npos) << file;
  EXPECT_NE(file.find("2,2,interrupted"), std::string::npos) << file;
  EXPECT_NE(file.find("3,3,not run"), std::string::npos) << file;
}

TEST_F(ToolBatch, StartRowResumes) {
  plug_in();
  const std::string results = dir_.file("results.csv");
  const ProcessResult result =
      tool({"batch", csv("ONE,1\nTWO,2\nTHREE,3\n"), "--start-row", "2", "--results", results});
  EXPECT_EQ(result.exit_code, exit_success) << said(result);
  EXPECT_EQ(result.out.find("row 1/3"), std::string::npos) << said(result);
  EXPECT_NE(result.out.find("row 2/3: written"), std::string::npos) << said(result);
  const std::string file = read_file(results);
  EXPECT_NE(file.find("1,1,skipped"), std::string::npos) << file;
  EXPECT_NE(file.find("3,3,written"), std::string::npos) << file;
  EXPECT_EQ(tool({"batch", csv("ONE,1\n"), "--start-row", "2"}).exit_code, exit_usage);
}

TEST_F(ToolBatch, UnusableInputCostsNoSwipe) {
  plug_in();
  EXPECT_EQ(tool({"batch", csv("\"OPEN,1\n")}).exit_code, exit_usage);
  EXPECT_EQ(tool({"batch", csv("")}).exit_code, exit_usage);
  EXPECT_EQ(tool({"batch", dir_.file("missing.csv")}).exit_code, exit_usage);
  EXPECT_EQ(tool({"write", "--verify", "A\x1B"}).exit_code, exit_usage);
  EXPECT_EQ(tool({"write", "--verify", "--raw", "41"}).exit_code, exit_usage);
  // A marker after them, the LEDs off, is the first frame the device gets.
  EXPECT_EQ(tool({"led", "off"}).exit_code, exit_success);
  EXPECT_EQ(device_->wait_frame("1B 81", 0), 0u) << device_->trace();
}

TEST_F(ToolBatch, ReadDecodesFinancialTracks) {
  plug_in();
  ASSERT_EQ(tool({"write", "B4111111111111111^SMITH/JOHN^2512101", "4111111111111111=25121010"}).exit_code, 0);
  const ProcessResult json = tool({"--json", "read", "--decode"});
  EXPECT_EQ(json.exit_code, exit_success) << said(json);
  const nlohmann::json decoded = nlohmann::json::parse(json.out)["decoded"];
  EXPECT_EQ(decoded["track1"]["account_number_masked"], "411111******1111");
  EXPECT_EQ(decoded["track2"]["service_code"], "101");
  const ProcessResult text = tool({"read", "--decode"});
  EXPECT_NE(text.out.find("name: SMITH/JOHN"), std::string::npos) << said(text);
  EXPECT_NE(text.out.find("(Luhn check passes)"), std::string::npos) << said(text);
  EXPECT_EQ(tool({"read", "--decode", "--raw"}).exit_code, exit_usage);
}

}  // namespace
}  // namespace tavex::test
