// SPDX-License-Identifier: MIT
// tavex-msr batch on several encoders, each an emulator process: the rows
// shared among them, an encoder that goes away and comes back mid-job, a job
// stopped and resumed from its journal (and `job status` between), and what
// is refused before anything is sent.
#include <signal.h>

#include <regex>
#include <thread>

#include "emulator_process.h"
#include "pg_cluster.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

enum Exit : int { exit_success = 0, exit_usage = 2 };

std::string card_list(std::size_t rows) {
  std::string csv;
  for (std::size_t row = 1; row <= rows; ++row) csv += "ROW" + std::to_string(row) + "," + std::to_string(row) + ",\n";
  return csv;
}

std::string key(std::size_t row) { return "\"ROW" + std::to_string(row) + "\" \"" + std::to_string(row) + "\" \"\""; }

void expect_each_written_once(const std::vector<std::string>& traces, std::size_t rows) {
  std::map<std::string, int> written;
  for (const std::string& trace : traces) count_written(trace, written);
  for (std::size_t row = 1; row <= rows; ++row) EXPECT_EQ(written[key(row)], 1) << "row " << row;
}

class SeveralEncoders : public ::testing::Test {
 protected:
  std::vector<std::string> batch_command(const std::vector<std::string>& ports, const std::string& cards) {
    std::vector<std::string> argv = {tool_program(TAVEX_MSR_TOOL_PATH)};
    for (const std::string& port : ports) argv.insert(argv.end(), {"--port", port});
    argv.insert(argv.end(), {"--timeout", "10", "batch", cards, "--verify", "--results", dir_.file("done.csv")});
    return argv;
  }
  std::string cards(std::size_t rows) {
    write_file(dir_.file("cards.csv"), card_list(rows));
    return dir_.file("cards.csv");
  }
  ScratchDir dir_;
};

TEST_F(SeveralEncoders, ShareTheRowsAndOneThatGoesAwayRejoins) {
  constexpr std::size_t rows = 24;
  const std::vector<std::string> lost_one = {"--link", dir_.file("a"), "--card", dir_.file("a.json")};
  auto a = std::make_unique<EmulatorProcess>(120, lost_one);
  EmulatorProcess b(120);
  ChildProcess batch(batch_command({dir_.file("a"), b.port()}, cards(rows)));
  ASSERT_TRUE(a->process().wait_for_err(
      [](const std::string& trace) { return trace.find("card swiped for the read") != std::string::npos; },
      scaled(std::chrono::seconds(10))))
      << a->trace();
  a->process().send_signal(SIGTERM);
  const ProcessResult gone = a->process().wait(scaled(std::chrono::seconds(10)));
  const std::string first_trace = a->trace();
  a.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  a = std::make_unique<EmulatorProcess>(120, lost_one);  // plugged in again, the same card in it
  const ProcessResult result = batch.wait(scaled(std::chrono::seconds(60)));
  EXPECT_EQ(result.exit_code, exit_success) << result.out << result.err;
  EXPECT_NE(result.err.find(dir_.file("a") + ": the link failed"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(dir_.file("a") + ": answers again"), std::string::npos) << result.err;
  EXPECT_NE(a->trace().find("card swiped for the write"), std::string::npos) << "it took no row after it rejoined";
  EXPECT_NE(result.out.find(" at " + b.port() + ": verified"), std::string::npos) << result.out;
  expect_each_written_once({first_trace, a->trace(), b.trace()}, rows);
  (void)gone;
}

TEST_F(SeveralEncoders, AJobStoppedMidWayResumesFromItsJournal) {
  constexpr std::size_t rows = 8;
  EmulatorProcess a(60);
  EmulatorProcess b(60);
  const std::vector<std::string> command = batch_command({a.port(), b.port()}, cards(rows));
  {
    ChildProcess batch(command);
    ASSERT_TRUE(b.process().wait_for_err(
        [](const std::string& trace) { return trace.find("card swiped for the read") != std::string::npos; },
        scaled(std::chrono::seconds(10))));
    batch.send_signal(SIGKILL);
    batch.wait();
  }
  const ProcessResult status =
      run_process({tool_program(TAVEX_MSR_TOOL_PATH), "--json", "job", "status", dir_.file("done.csv.journal")});
  ASSERT_EQ(status.exit_code, exit_success) << status.out << status.err;
  const nlohmann::json doc = nlohmann::json::parse(status.out);
  EXPECT_EQ(doc["card_list"], dir_.file("cards.csv"));
  EXPECT_EQ(doc["rows"], rows);
  std::size_t counted = 0;
  for (const auto& [word, count] : doc["counts"].items()) counted += count.get<std::size_t>();
  EXPECT_EQ(counted, rows) << doc.dump();
  EXPECT_LT(doc["counts"].value("to do", 0u), rows) << "a row was read back before the kill: " << doc.dump();

  const ProcessResult resumed = run_process(command);
  EXPECT_EQ(resumed.exit_code, exit_success) << resumed.out << resumed.err;
  EXPECT_NE(resumed.err.find("resuming the job of " + dir_.file("done.csv.journal")), std::string::npos) << resumed.err;
  expect_each_written_once({a.trace(), b.trace()}, rows);
  const std::string results = read_file(dir_.file("done.csv"));
  for (std::size_t row = 1; row <= rows; ++row) {
    // written: the device had answered the write when the run was killed,
    // before the read-back.
    const std::regex done("\r\n" + std::to_string(row) + "," + std::to_string(row) + ",(verified|written),48,");
    EXPECT_TRUE(std::regex_search(results, done)) << results;
  }

  // The card list changed since: refused in words, nothing sent.
  const std::size_t frames = a.trace().size() + b.trace().size();
  write_file(dir_.file("cards.csv"), card_list(rows) + "NINE,9,\n");
  const ProcessResult changed = run_process(command);
  EXPECT_EQ(changed.exit_code, exit_usage) << changed.err;
  EXPECT_NE(changed.err.find("has changed since (it held 8 rows and now holds 9)"), std::string::npos) << changed.err;
  EXPECT_EQ(a.trace().size() + b.trace().size(), frames) << a.trace() << b.trace();
}

// --port auto: every port that answers as this device, here the two
// virtual devices registered in the test's own runtime folder.
TEST_F(SeveralEncoders, PortAutoTakesEveryEncoderThatAnswers) {
  // Its own temporary folder too: auto looks for links there, and other
  // tests' devices must not be taken.
  const EnvironmentChanges runtime = {{"XDG_RUNTIME_DIR", dir_.file("")}, {"TMPDIR", dir_.file("")}};
  EmulatorProcess a(20, {}, runtime);
  EmulatorProcess b(20, {}, runtime);
  const ProcessResult result =
      run_process({tool_program(TAVEX_MSR_TOOL_PATH), "--port", "auto", "batch", cards(8)}, runtime);
  EXPECT_EQ(result.exit_code, exit_success) << result.out << result.err;
  EXPECT_NE(result.out.find(" at " + a.port() + ": written"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" at " + b.port() + ": written"), std::string::npos) << result.out;
  expect_each_written_once({a.trace(), b.trace()}, 8);
}

// Two stations, each a tool process with its own encoder, work one job
// loaded once on a PostgreSQL journal (a throwaway cluster): both take rows
// and every row reaches a card exactly once.
TEST_F(SeveralEncoders, TwoStationsShareOneJobOnPostgreSQL) {
  if (const auto why = PgCluster::unavailable()) GTEST_SKIP() << *why;
  constexpr std::size_t rows = 30;
  PgCluster cluster;
  const std::string tool = tool_program(TAVEX_MSR_TOOL_PATH);
  const ProcessResult created =
      run_process({tool, "job", "create", "--journal", cluster.uri(), "--job", "shared", cards(rows)});
  if (created.err.find("without PostgreSQL") != std::string::npos) GTEST_SKIP() << created.err;
  ASSERT_EQ(created.exit_code, exit_success) << created.out << created.err;
  EmulatorProcess a(60);
  EmulatorProcess b(60);
  const auto station = [&](const EmulatorProcess& encoder, const char* name) {
    return std::vector<std::string>{tool,          "--port", encoder.port(), "--timeout", "10", "batch",   "--journal",
                                    cluster.uri(), "--job",  "shared",       "--station", name, "--verify"};
  };
  ChildProcess first(station(a, "first"));
  ChildProcess second(station(b, "second"));
  const ProcessResult one = first.wait(scaled(std::chrono::seconds(60)));
  const ProcessResult two = second.wait(scaled(std::chrono::seconds(60)));
  EXPECT_EQ(one.exit_code, exit_success) << one.out << one.err;
  EXPECT_EQ(two.exit_code, exit_success) << two.out << two.err;
  expect_each_written_once({a.trace(), b.trace()}, rows);
  EXPECT_NE(a.trace().find("card swiped for the write"), std::string::npos) << "the first station wrote nothing";
  EXPECT_NE(b.trace().find("card swiped for the write"), std::string::npos) << "the second station wrote nothing";
  // The other station's rows count too: the station that reads the journal
  // last, once every row is done, counts them all.
  const std::string all_done = "Summary: 30 verified";
  EXPECT_TRUE(one.out.find(all_done) != std::string::npos || two.out.find(all_done) != std::string::npos)
      << one.out << two.out;

  const ProcessResult status =
      run_process({tool, "--json", "job", "status", "--journal", cluster.uri(), "--job", "shared"});
  ASSERT_EQ(status.exit_code, exit_success) << status.out << status.err;
  const nlohmann::json doc = nlohmann::json::parse(status.out);
  EXPECT_EQ(doc["counts"], nlohmann::json({{"verified", rows}})) << doc.dump();
  std::size_t by_encoders = 0;
  for (const std::string& encoder : {"first:" + a.port(), "second:" + b.port()}) {
    ASSERT_TRUE(doc["encoders"].contains(encoder)) << doc.dump();
    by_encoders += doc["encoders"][encoder].value("verified", 0u);
  }
  EXPECT_EQ(by_encoders, rows) << doc.dump();
  // Rows finished in the last minute: some, and none counted twice.
  EXPECT_GT(doc["rows_per_minute"].get<std::size_t>(), 0u) << doc.dump();
  EXPECT_LE(doc["rows_per_minute"].get<std::size_t>(), rows) << doc.dump();
}

TEST_F(SeveralEncoders, WhatCannotRunIsRefusedBeforeAnythingIsSent) {
  EmulatorProcess a(60);
  const std::string tool = tool_program(TAVEX_MSR_TOOL_PATH);
  struct Case {
    std::vector<std::string> arguments;
    const char* words;
  };
  for (const Case& c : {
           Case{{"--port", a.port(), "--port", a.port(), "batch", cards(2)}, "is given twice: each encoder once"},
           Case{{"--port", a.port(), "--port", "virtual", "read"}, "but read uses one encoder"},
           Case{{"--port", "auto", "write", "A"}, "auto picks every encoder that answers, for batch and serve only"},
           Case{{"--port", a.port(), "batch", cards(2), "--journal", cards(2)}, "is not a journal"},
           Case{{"--port", a.port(), "batch", cards(2), "--uncertain", "maybe"}, "maybe"},
           Case{{"job", "status", dir_.file("none.journal")}, "no journal at"},
       }) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = run_process(argv);
    EXPECT_EQ(result.exit_code, exit_usage) << c.words << "\n" << result.err;
    EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
  }
  EXPECT_EQ(a.trace(), "") << "sent to the device";
}

}  // namespace
}  // namespace tavex::test
