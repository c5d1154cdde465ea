// SPDX-License-Identifier: MIT
// write --verify, batch and read --decode of the built tavex-msr against the
// test device: a good batch, a mismatch (the card changed between the write
// and the read-back), refused rows, Ctrl-C in the middle, --start-row, the
// files: a spreadsheet's CSV, results that must not replace what is there.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <stdexcept>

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
  // A marker, the LEDs off, is the first frame the device gets.
  void expect_nothing_sent() {
    EXPECT_EQ(tool({"led", "off"}).exit_code, exit_success);
    EXPECT_EQ(device_->wait_frame("1B 81", 0), 0u) << device_->trace();
  }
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

TEST_F(ToolBatch, NumberedRunWritesItsNumbersWithTheCheckDigit) {
  plug_in();
  const std::string results = dir_.file("results.csv");
  const ProcessResult result = tool(
      {"batch", "--track2", "{seq:5}{luhn}=2912", "--start", "41", "--count", "2", "--verify", "--results", results});
  EXPECT_EQ(result.exit_code, exit_success) << said(result);
  EXPECT_NE(result.out.find("row 2/2: verified"), std::string::npos) << said(result);
  EXPECT_NE(read_file(results).find("2,0,verified,48,,"), std::string::npos) << read_file(results);
  const ProcessResult read = tool({"--json", "read"});
  EXPECT_EQ(nlohmann::json::parse(read.out)["tracks"][1]["text"], "000422=2912") << said(read);
}

TEST_F(ToolBatch, NumberedRunsRefusedBeforeAnythingIsSent) {
  plug_in();
  const std::vector<std::vector<std::string>> runs = {
      {"--track2", "{seq:2}", "--start", "98", "--count", "3"},  // 100 needs a third digit
      {"--track2", "{seq}A", "--count", "1"},                    // a letter on track 2
      {"--track2", "{seq}"},                                     // no count or end
      {"--track2", "{seq}", "--count", "1", "--date", "2027-02-30"},
      {csv("ONE,1\n"), "--track2", "{seq}", "--count", "1"},  // a file and a run
      {},                                                     // neither
  };
  for (std::vector<std::string> run : runs) {
    run.insert(run.begin(), "batch");
    const ProcessResult result = tool(run);
    EXPECT_EQ(result.exit_code, exit_usage) << said(result);
    EXPECT_FALSE(result.err.empty()) << said(result);
  }
  const ProcessResult wide = tool({"batch", "--track2", "{seq:2}", "--start", "98", "--count", "3"});
  EXPECT_NE(wide.err.find("row 3 (number 100): track 2: the number needs more digits"), std::string::npos)
      << said(wide);
  expect_nothing_sent();
}

TEST_F(ToolBatch, MismatchAndRefusedRowsAreRecordedAndTheBatchGoesOn) {
  // Row 1: the card is swapped for a blank one before its read-back. Row 2
  // holds an ESC, row 3 letters on track 2 (both refused before sending, no
  // swipe). Row 4 has four fields. Row 5 is good.
  plug_in("swipe,blank");
  const std::string results = dir_.file("results.csv");
  const ProcessResult result = tool(
      {"--json", "batch", csv("ONE,1\nTW\x1BO,2\nTHREE,ABC\nA,B,C,D\nFIVE,5\n"), "--verify", "--results", results});
  EXPECT_EQ(result.exit_code, exit_device_status) << said(result);
  const nlohmann::json rows = nlohmann::json::parse(result.out)["rows"];
  ASSERT_EQ(rows.size(), 5u) << said(result);
  EXPECT_EQ(rows[0]["result"], "mismatch");
  EXPECT_EQ(rows[0]["tracks_differing"], nlohmann::json::array({1, 2}));
  EXPECT_EQ(rows[1]["result"], "refused");
  EXPECT_NE(rows[1]["detail"].get<std::string>().find("ESC"), std::string::npos);
  EXPECT_EQ(rows[2]["result"], "refused");
  EXPECT_NE(rows[2]["detail"].get<std::string>().find("track 2: 'A' at position 1 is not one of the characters 5 "
                                                      "bits per character record"),
            std::string::npos)
      << rows[2];
  EXPECT_EQ(rows[3]["result"], "refused");
  EXPECT_EQ(rows[4]["result"], "verified");
  EXPECT_EQ(nlohmann::json::parse(result.out)["summary"],
            "1 verified, 0 written, 3 refused, 1 verify failed, 0 device error, 0 left");
  const std::string file = read_file(results);
  EXPECT_NE(file.find("1,1,mismatch,48,1 2,tracks 1 and 2 read back differently"), std::string::npos) << file;
  EXPECT_NE(file.find("5,5,verified,48,,"), std::string::npos) << file;
}

// --bpc names the settings the device was given; --force sends what the
// check refuses, and the device's own refusal is recorded.
TEST_F(ToolBatch, TheRowsAreCheckedAtTheSettingsNamedOrSentAnyway) {
  plug_in();
  ASSERT_EQ(tool({"set", "--bpc", "7,7,5"}).exit_code, exit_success);
  const ProcessResult named = tool({"--json", "batch", csv("THREE,ABC\n"), "--bpc", "7,7,5", "--verify"});
  EXPECT_EQ(named.exit_code, exit_success) << said(named);
  ASSERT_EQ(tool({"set", "--bpc", "7,5,5"}).exit_code, exit_success);
  const ProcessResult forced = tool({"--json", "batch", csv("THREE,ABC\nFOUR,4\n"), "--force"});
  EXPECT_EQ(forced.exit_code, exit_device_status) << said(forced);
  const nlohmann::json rows = nlohmann::json::parse(forced.out)["rows"];
  ASSERT_EQ(rows.size(), 2u) << said(forced);
  EXPECT_EQ(rows[0]["result"], "refused");
  EXPECT_EQ(rows[0]["status"], 0x39);
  EXPECT_EQ(rows[1]["result"], "written");
  EXPECT_EQ(tool({"batch", csv("A,1\n"), "--bpc", "7,5,9"}).exit_code, exit_usage);
}

TEST_F(ToolBatch, CtrlCStopsAfterCancellingTheDevice) {
  plug_in("swipe,swipe,hold");
  const std::string results = dir_.file("results.csv");
  ChildProcess batch({tool_program(TAVEX_MSR_TOOL_PATH), "--port", device_->port(), "batch",
                      csv("ONE,1\nTWO,2\nTHREE,3\n"), "--verify", "--results", results});
  ASSERT_TRUE(device_->wait_armed(3)) << device_->trace();
  batch.send_signal(SIGINT);
  const ProcessResult result = batch.wait(std::chrono::seconds(10));
  EXPECT_EQ(result.exit_code, exit_interrupted) << result.out << result.err;
  EXPECT_TRUE(device_->wait_trace("host> 1B 61")) << device_->trace();
  const std::string file = read_file(results);
  EXPECT_NE(file.find("1,1,verified"), std::string::npos) << file;
  EXPECT_NE(file.find("2,2,interrupted"), std::string::npos) << file;
  EXPECT_NE(file.find("3,3,not run"), std::string::npos) << file;
  // The counts at the end, in the station page's words: what was interrupted
  // or not reached is left to do.
  EXPECT_NE(result.out.find("Summary: 1 verified, 0 written, 0 refused, 0 verify failed, 0 device error, 2 left\n"),
            std::string::npos)
      << result.out;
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
  std::filesystem::create_directory(dir_.file("cards"));
  const ProcessResult folder = tool({"batch", dir_.file("cards")});
  EXPECT_EQ(folder.exit_code, exit_usage) << said(folder);
  EXPECT_NE(folder.err.find("cards is a folder, not a file"), std::string::npos) << said(folder);
  const ProcessResult row_zero = tool({"batch", csv("ONE,1\n"), "--start-row", "0"});
  EXPECT_EQ(row_zero.exit_code, exit_usage) << said(row_zero);
  EXPECT_NE(row_zero.err.find("\"0\" is not a row number: rows count from 1"), std::string::npos) << said(row_zero);
  EXPECT_LT(row_zero.err.size(), 300u) << said(row_zero);
  EXPECT_EQ(tool({"write", "--verify", "A\x1B"}).exit_code, exit_usage);
  EXPECT_EQ(tool({"write", "--verify", "--raw", "41"}).exit_code, exit_usage);
  // A marker after them, the LEDs off, is the first frame the device gets.
  EXPECT_EQ(tool({"led", "off"}).exit_code, exit_success);
  EXPECT_EQ(device_->wait_frame("1B 81", 0), 0u) << device_->trace();
}

TEST_F(ToolBatch, ASpreadsheetsCsvIsReadAsItsRows) {
  // A byte-order mark before the header and CR LF line ends, as spreadsheets
  // save "CSV UTF-8"; the last line ends in a bare CR.
  plug_in();
  const std::string results = dir_.file("results.csv");
  const ProcessResult result =
      tool({"batch", csv("\xEF\xBB\xBFtrack1,track2,track3\r\nALPHA,111,\r\nBRAVO,222,\r"), "--results", results});
  EXPECT_EQ(result.exit_code, exit_success) << said(result);
  EXPECT_NE(result.out.find("row 2/2: written"), std::string::npos) << said(result);
  EXPECT_EQ(read_file(results),
            "row,line,result,status,tracks_differing,detail\r\n"
            "1,2,written,48,,track 3 not written: left as it was\r\n"
            "2,3,written,48,,track 3 not written: left as it was\r\n");
}

TEST_F(ToolBatch, TextThatIsNotUtf8NamesItsCellAndCostsNoSwipe) {
  plug_in();
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* words;
  };
  for (const Case& c : {
           Case{"ONE,1\nCAF\xC9,2\n", "row 2 (line 2), column 1: byte 4 of the field (0xC9) is not UTF-8"},
           Case{"track1,track2,track3\r\nA,\xE2\x82,3\r\n", "row 1 (line 2), column 2: byte 1 of the field (0xE2)"},
           Case{"A,1,\xC0\x80\n", "row 1 (line 1), column 3: byte 1 of the field (0xC0)"},    // overlong NUL
           Case{"A,\xED\xA0\x80\n", "row 1 (line 1), column 2: byte 1 of the field (0xED)"},  // a surrogate
           Case{"\xFF\xFEt\0r\0"s, "the file is in UTF-16 (Unicode text); save it as CSV UTF-8"},
       }) {
    const ProcessResult result = tool({"batch", csv(c.text)});
    EXPECT_EQ(result.exit_code, exit_usage) << said(result);
    EXPECT_NE(result.err.find(c.words), std::string::npos) << said(result);
  }
  expect_nothing_sent();
}

// A results path that names something the results must not replace: it is
// refused before the first card, and is left as it was.
struct RefusedResults {
  const char* name;
  const char* words;  // part of the refusal
  std::function<std::string(const ScratchDir& dir, const std::string& cards)> make;
  bool needs_root = false;
  friend void PrintTo(const RefusedResults& c, std::ostream* os) { *os << c.name; }
};

class ToolBatchResults : public ToolBatch, public ::testing::WithParamInterface<RefusedResults> {};

TEST_P(ToolBatchResults, ThatWouldReplaceWhatIsThereAreRefusedBeforeTheFirstCard) {
  if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "mknod needs root";
  plug_in();
  const std::string cards = csv("ONE,1\nTWO,2\n");
  const std::string results = GetParam().make(dir_, cards);
  struct stat before {};
  ASSERT_EQ(lstat(results.c_str(), &before), 0) << results;
  const ProcessResult result = tool({"batch", cards, "--results", results});
  EXPECT_EQ(result.exit_code, exit_usage) << said(result);
  EXPECT_NE(result.err.find("--results " + results + " "), std::string::npos) << said(result);
  EXPECT_NE(result.err.find(GetParam().words), std::string::npos) << said(result);
  expect_nothing_sent();
  struct stat after {};
  ASSERT_EQ(lstat(results.c_str(), &after), 0) << results;
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced: " << results;
  EXPECT_EQ(after.st_mode, before.st_mode) << results;
  EXPECT_EQ(read_file(cards), "ONE,1\nTWO,2\n");
}

std::string made(const std::string& path, int made_it) {
  if (made_it != 0) throw std::runtime_error("cannot make " + path);
  return path;
}

// Windows has no FIFOs nor device nodes: under Wine the tool sees them as
// paths without file attributes, refused in fewer words.
INSTANTIATE_TEST_SUITE_P(
    Paths, ToolBatchResults,
    ::testing::Values(RefusedResults{"TheCardList", "is the card list itself",
                                     [](const ScratchDir&, const std::string& cards) { return cards; }},
                      RefusedResults{"AHardLinkToTheCardList", "itself: the results would replace it",
                                     [](const ScratchDir& dir, const std::string& cards) {
                                       return made(dir.file("link.csv"),
                                                   link(cards.c_str(), dir.file("link.csv").c_str()));
                                     }},
                      RefusedResults{"ASymbolicLinkToTheCardList", "itself: the results would replace it",
                                     [](const ScratchDir& dir, const std::string& cards) {
                                       return made(dir.file("link.csv"),
                                                   symlink(cards.c_str(), dir.file("link.csv").c_str()));
                                     }},
                      RefusedResults{"AFolder", "is a folder, not a file",
                                     [](const ScratchDir& dir, const std::string&) {
                                       return made(dir.file("out"), mkdir(dir.file("out").c_str(), 0755));
                                     }},
                      RefusedResults{"AFifo", "not a regular file",
                                     [](const ScratchDir& dir, const std::string&) {
                                       return made(dir.file("fifo"), mkfifo(dir.file("fifo").c_str(), 0644));
                                     }},
                      RefusedResults{"ADeviceNode", "not a regular file",
                                     [](const ScratchDir& dir, const std::string&) {
                                       // The null device's numbers, in the test's own folder.
                                       return made(dir.file("null"),
                                                   mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)));
                                     },
                                     true}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(ToolBatch, ResultsOnAWindowsDeviceNameAreRefusedByTheName) {
  if (!tool_is_windows()) GTEST_SKIP() << "device names (NUL, CON, COM1) are Windows'";
  plug_in();
  for (const std::string name : {"NUL", "CON", "com9", "\\\\.\\pipe\\results"}) {
    const ProcessResult result = tool({"batch", csv("ONE,1\n"), "--results", name});
    EXPECT_EQ(result.exit_code, exit_usage) << said(result);
    EXPECT_NE(result.err.find("--results " + name + " is a device, not a regular file"), std::string::npos)
        << said(result);
  }
  expect_nothing_sent();
}

TEST_F(ToolBatch, ResultsReplaceTheirFileThroughAFreshTemporaryFile) {
  // A link left where a temporary file of a predictable name would be made
  // leads nowhere, the results file keeps its permissions, and no temporary
  // file is left behind.
  plug_in();
  const std::string results = dir_.file("results.csv");
  const std::string victim = dir_.file("victim");
  write_file(victim, "keep");
  std::filesystem::create_symlink(victim, results + ".tmp");
  write_file(results, "old results");
  std::filesystem::permissions(results, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const ProcessResult result = tool({"batch", csv("ONE,1\nTWO,2\n"), "--results", results});
  EXPECT_EQ(result.exit_code, exit_success) << said(result);
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_NE(read_file(results).find("2,2,written,48,,"), std::string::npos) << read_file(results);
  if (!tool_is_windows()) {
    EXPECT_EQ(std::filesystem::status(results).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(results).parent_path())) {
    names.insert(entry.path().filename().string());
  }
  // Beside the results, the job's journal (in builds that have one).
  std::set<std::string> expected = {"cards.csv", "port", "results.csv", "results.csv.tmp", "victim"};
  if (!tool_is_windows()) expected.insert("results.csv.journal");
  EXPECT_EQ(names, expected);
}

// The Windows build has no SQLite, so no journal: asking for one is refused
// in words before anything is sent.
TEST_F(ToolBatch, AJournalWhereTheBuildHasNoneIsRefusedInWords) {
  if (!tool_is_windows()) GTEST_SKIP() << "this build has the journal (tests/station/batch_encoders_test.cpp)";
  plug_in();
  const std::string no_journal = "this build of tavex-msr has no journal";
  const std::string no_libpq = "built without PostgreSQL's client library (libpq)";
  const std::string database = "postgresql://jobs@127.0.0.1/cards";
  struct Case {
    std::vector<std::string> arguments;
    const std::string& words;
  };
  for (const Case& c : {
           Case{{"batch", csv("ONE,1\n"), "--journal", dir_.file("job.journal")}, no_journal},
           Case{{"job", "status", csv("ONE,1\n")}, no_journal},
           Case{{"batch", "--journal", database, "--job", "march"}, no_libpq},
           Case{{"job", "create", "--journal", database, "--job", "march", csv("ONE,1\n")}, no_libpq},
       }) {
    const ProcessResult result = tool(c.arguments);
    EXPECT_EQ(result.exit_code, exit_usage) << said(result);
    EXPECT_NE(result.err.find(c.words), std::string::npos) << said(result);
  }
  expect_nothing_sent();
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
