// SPDX-License-Identifier: MIT
// Stations working one job on a PostgreSQL journal (a throwaway cluster),
// each a tavex-msr process on emulator processes: a station killed while its
// write was armed, whose row another station resolves; a slow operator who
// keeps the row while the other station waits; the database stopped for 10 s
// in the middle of a job; and Ctrl-C while a station waits for another or
// for the database.
#include <signal.h>

#include <regex>
#include <thread>

#include "emulator_process.h"
#include "pg_cluster.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

using namespace std::chrono_literals;

enum Exit : int { exit_success = 0, exit_interrupted = 130 };

std::string card_list(std::size_t rows) {
  std::string csv;
  for (std::size_t row = 1; row <= rows; ++row) csv += "ROW" + std::to_string(row) + "," + std::to_string(row) + ",\n";
  return csv;
}

std::string key(std::size_t row) { return "\"ROW" + std::to_string(row) + "\" \"" + std::to_string(row) + "\" \"\""; }

std::map<std::string, int> written_on(const std::vector<std::string>& traces) {
  std::map<std::string, int> written;
  for (const std::string& trace : traces) count_written(trace, written);
  return written;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool has(const std::string& part, const std::string& text) { return text.find(part) != std::string::npos; }

class SharedJob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = PgCluster::unavailable()) GTEST_SKIP() << *why;
    cluster_ = std::make_unique<PgCluster>();
  }

  void create(std::size_t rows) {
    write_file(dir_.file("cards.csv"), card_list(rows));
    const ProcessResult created =
        run_process({tool_, "job", "create", "--journal", cluster_->uri(), "--job", "job", dir_.file("cards.csv")});
    if (has("without PostgreSQL", created.err)) GTEST_SKIP() << created.err;
    ASSERT_EQ(created.exit_code, exit_success) << created.out << created.err;
  }
  std::vector<std::string> station(const std::vector<const EmulatorProcess*>& encoders, const std::string& name,
                                   const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {tool_};
    for (const EmulatorProcess* encoder : encoders) argv.insert(argv.end(), {"--port", encoder->port()});
    argv.insert(argv.end(), {"--timeout", "30", "batch", "--journal", cluster_->uri(), "--job", "job", "--station",
                             name, "--lease", "4"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  nlohmann::json status() const {
    const ProcessResult shown =
        run_process({tool_, "--json", "job", "status", "--journal", cluster_->uri(), "--job", "job"});
    EXPECT_EQ(shown.exit_code, exit_success) << shown.out << shown.err;
    return nlohmann::json::parse(shown.out);
  }
  void expect_each_written_once(const std::vector<std::string>& traces, std::size_t rows) const {
    std::map<std::string, int> written = written_on(traces);
    for (std::size_t row = 1; row <= rows; ++row) EXPECT_EQ(written[key(row)], 1) << "row " << row;
  }

  std::string tool_ = tool_program(TAVEX_MSR_TOOL_PATH);
  ScratchDir dir_;
  std::unique_ptr<PgCluster> cluster_;
};

// A station killed with its write armed (the card never came): once its
// lease ran out, the other station, which waited for it, swipes that card
// once (--uncertain read), finds it does not hold the row, and writes it.
TEST_F(SharedJob, AStationKilledWhileArmedIsResolvedByAnother) {
  constexpr std::size_t rows = 4;
  create(rows);
  EmulatorProcess never_swiped(600000);
  EmulatorProcess other(60);
  {
    ChildProcess killed(station({&never_swiped}, "killed"));
    ASSERT_TRUE(never_swiped.process().wait_for_err([](const std::string& trace) { return has("arm write", trace); },
                                                    scaled(10s)))
        << killed.err();
    killed.send_signal(SIGKILL);
    killed.wait();
  }
  const ProcessResult result = run_process(station({&other}, "other"), {}, scaled(60s));
  EXPECT_EQ(result.exit_code, exit_success) << result.out << result.err;
  EXPECT_TRUE(has("row 1 is held by other stations; waiting", result.err)) << result.err;
  EXPECT_TRUE(has("is done: the job is finished", result.err)) << result.err;
  // The card was read once to check it, and then row 1 written on it.
  const std::string trace = other.trace();
  const std::size_t checked = trace.find("card swiped for the read");
  ASSERT_NE(checked, std::string::npos) << trace;
  EXPECT_LT(checked, trace.find("arm write " + key(1))) << trace;
  expect_each_written_once({never_swiped.trace(), other.trace()}, rows);
  EXPECT_EQ(status()["counts"], nlohmann::json({{"written", rows}}));
}

// A slow operator keeps the station's row well past a lease (it is renewed
// meanwhile); the other station, with nothing left, waits for it rather than
// ending or taking it, and both end once it is done.
TEST_F(SharedJob, ASlowOperatorKeepsTheRowWhileTheOtherStationWaits) {
  constexpr std::size_t rows = 4;
  create(rows);
  EmulatorProcess slow(9000);  // twice the lease of 4 s
  EmulatorProcess fast(60);
  ChildProcess first(station({&slow}, "slow"));
  ASSERT_TRUE(
      slow.process().wait_for_err([](const std::string& trace) { return has("arm write", trace); }, scaled(10s)))
      << first.err();
  ChildProcess second(station({&fast}, "fast"));
  const ProcessResult one = first.wait(scaled(60s));
  const ProcessResult two = second.wait(scaled(60s));
  EXPECT_EQ(one.exit_code, exit_success) << one.out << one.err;
  EXPECT_EQ(two.exit_code, exit_success) << two.out << two.err;
  EXPECT_TRUE(has("row 1 is held by other stations; waiting", two.err)) << two.err;
  EXPECT_FALSE(has("card swiped for the read", fast.trace())) << "the slow station's row was checked elsewhere";
  EXPECT_EQ(written_on({slow.trace()})[key(1)], 1) << slow.trace();
  expect_each_written_once({slow.trace(), fast.trace()}, rows);
}

// Ctrl-C while a station waits for another's row stops it at once.
TEST_F(SharedJob, CtrlCWhileWaitingForAnotherStationStopsAtOnce) {
  constexpr std::size_t rows = 3;
  create(rows);
  EmulatorProcess never_swiped(600000);
  EmulatorProcess other(60);
  ChildProcess holder(station({&never_swiped}, "holder"));
  ASSERT_TRUE(never_swiped.process().wait_for_err([](const std::string& trace) { return has("arm write", trace); },
                                                  scaled(10s)))
      << holder.err();
  ChildProcess waiting(station({&other}, "waiting"));
  ASSERT_TRUE(waiting.wait_for_err([](const std::string& err) { return has("held by other stations; waiting", err); },
                                   scaled(20s)))
      << waiting.err();
  waiting.send_signal(SIGINT);
  const ProcessResult result = waiting.wait(scaled(5s));
  EXPECT_EQ(result.exit_code, exit_interrupted) << result.out << result.err;
  holder.send_signal(SIGKILL);
  holder.wait();
  const std::map<std::string, int> written = written_on({other.trace()});
  EXPECT_EQ(written, (std::map<std::string, int>{{key(2), 1}, {key(3), 1}})) << other.trace();
}

// The database stopped for 10 s in the middle of a job and started again:
// the station says so, naming the server, arms no card while it is away,
// says when it is back, and every row reaches a card exactly once.
TEST_F(SharedJob, TheDatabaseStoppedForTenSecondsLosesNoCard) {
  constexpr std::size_t rows = 24;
  create(rows);
  EmulatorProcess a(150);
  EmulatorProcess b(150);
  ChildProcess run(station({&a, &b}, "station", {"--verify"}));
  ASSERT_TRUE(a.process().wait_for_err(
      [](const std::string& trace) { return count_of(trace, "card swiped for the write") >= 2; }, scaled(20s)))
      << run.err();
  cluster_->stop();
  const std::string server =
      "the PostgreSQL journal (database postgres on 127.0.0.1:" + std::to_string(cluster_->port()) + ")";
  ASSERT_TRUE(
      run.wait_for_err([&](const std::string& err) { return has("lost the database: " + server, err); }, scaled(10s)))
      << run.err();
  // A write in flight may be armed still; none after it.
  std::this_thread::sleep_for(scaled(2s));
  const std::size_t armed = count_of(a.trace() + b.trace(), "arm write");
  std::this_thread::sleep_for(scaled(8s));
  EXPECT_EQ(count_of(a.trace() + b.trace(), "arm write"), armed) << "a card was armed while the database was away";
  cluster_->start();
  const ProcessResult result = run.wait(scaled(90s));
  EXPECT_EQ(result.exit_code, exit_success) << result.out << result.err;
  EXPECT_TRUE(has(server + ", job job answers again: this station's claims hold", result.err)) << result.err;
  expect_each_written_once({a.trace(), b.trace()}, rows);
  EXPECT_EQ(status()["counts"], nlohmann::json({{"verified", rows}}));
}

// Ctrl-C while the database is away stops the station at once, as Ctrl-C
// does: nothing more is sent, and what could not be recorded is left armed
// (uncertain) on the server, never done.
TEST_F(SharedJob, CtrlCWhileTheDatabaseIsAwayStopsCleanly) {
  constexpr std::size_t rows = 12;
  create(rows);
  EmulatorProcess a(150);
  ChildProcess run(station({&a}, "station"));
  ASSERT_TRUE(a.process().wait_for_err(
      [](const std::string& trace) { return count_of(trace, "card swiped for the write") >= 2; }, scaled(20s)))
      << run.err();
  cluster_->stop();
  ASSERT_TRUE(run.wait_for_err([](const std::string& err) { return has("lost the database", err); }, scaled(10s)))
      << run.err();
  const std::size_t armed = count_of(a.trace(), "arm write");
  run.send_signal(SIGINT);
  const ProcessResult result = run.wait(scaled(10s));
  EXPECT_EQ(result.exit_code, exit_interrupted) << result.out << result.err;
  EXPECT_TRUE(has("the batch was stopped", result.err)) << result.err;
  cluster_->start();
  std::map<std::string, int> written = written_on({a.trace()});
  const nlohmann::json counts = status()["counts"];
  std::size_t done = 0;
  for (std::size_t row = 1; row <= rows; ++row) EXPECT_LE(written[key(row)], 1) << "row " << row;
  for (const auto& [word, count] : counts.items()) {
    if (word == "written") done = count.get<std::size_t>();
  }
  // Every row the server calls done reached a card; a card written whose
  // outcome was not recorded is uncertain, not done.
  std::size_t on_cards = 0;
  for (const auto& [tracks, count] : written) on_cards += static_cast<std::size_t>(count);
  EXPECT_LE(done, on_cards) << counts.dump();
  EXPECT_GE(done + counts.value("uncertain", 0u), on_cards) << counts.dump();
  EXPECT_EQ(count_of(a.trace(), "arm write"), armed) << "armed after Ctrl-C: " << a.trace();
}

}  // namespace
}  // namespace tavex::test
