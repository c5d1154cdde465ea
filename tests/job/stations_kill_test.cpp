// SPDX-License-Identifier: MIT
// One job of 300 rows on a PostgreSQL journal (a throwaway cluster), worked
// by three stations (tool processes) of three virtual encoders each, every
// encoder an emulator process of its own so that its trace outlives the
// station that drove it. One station is killed with SIGKILL at 20 random
// moments and started again with the same command; the database is stopped
// for 10 s once, mid-job, and started again. Any station that ends while rows
// are left is started again, as an operator would. At the end, in the
// devices' traces, every row reached a card exactly once, and the card in
// each encoder holds the last row its trace wrote. A row whose write was cut
// off is resolved as an operator would: the station's next run swipes that
// card once (--uncertain read, the default) and writes the row again only
// when the card does not hold it.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "emulator_process.h"
#include "pg_cluster.h"
#include "shared_job_harness.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t rows_in_job = 300;
constexpr int kills_wanted = TAVEX_STATION_KILLS;
constexpr int swipe_ms = 150;

std::string track1(std::size_t row) { return "KROW" + std::to_string(row); }
std::string track2(std::size_t row) { return std::to_string(700000 + row); }
// A row as the trace quotes its write (count_written's key).
std::string written_key(std::size_t row) { return "\"" + track1(row) + "\" \"" + track2(row) + "\" \"\""; }

std::string card_list() {
  std::string csv = "track1,track2,track3\n";
  for (std::size_t row = 1; row <= rows_in_job; ++row) csv += track1(row) + "," + track2(row) + ",\n";
  return csv;
}

// The plan of one run of the station that is killed: after `lines` progress
// lines (0: from its start), then `after` more, so that the kills fall on
// start-up, claims, armed writes, read-backs and records alike. The kills
// are spread over the job: kill k comes once about k / (kills + 10) of its
// rows are done, and the database stops at half of them.
struct KillPlan {
  std::ptrdiff_t lines = 0;
  milliseconds after{0};
};

class StationsKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = PgCluster::unavailable()) GTEST_SKIP() << *why;
    cluster_ = std::make_unique<PgCluster>();
    write_file(dir_.file("cards.csv"), card_list());
    const ProcessResult created = run_process(
        {tool_program(TAVEX_MSR_TOOL_PATH), "job", "create", "--journal", cluster_->uri(), "--job", "kill",
         dir_.file("cards.csv")},
        {}, scaled(std::chrono::seconds(30)));
    if (created.err.find("without PostgreSQL") != std::string::npos) GTEST_SKIP() << created.err;
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  }

  ScratchDir dir_;
  std::unique_ptr<PgCluster> cluster_;
};

TEST_F(StationsKill, EveryRowIsWrittenOnceThoughAStationIsKilledAndTheDatabaseStops) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::ptrdiff_t> lines_first(0, 2);
  std::uniform_int_distribution<int> moment_ms(0, static_cast<int>(2 * swipe_ms * time_scale()));
  const auto plan = [&] { return KillPlan{lines_first(random), milliseconds(moment_ms(random))}; };

  std::vector<std::unique_ptr<EmulatorProcess>> encoders;
  for (int index = 0; index < 9; ++index) encoders.push_back(std::make_unique<EmulatorProcess>(swipe_ms));
  SharedJob job(cluster_->uri(), "kill", rows_in_job);
  std::vector<StationProcess> stations;
  for (std::size_t station = 0; station < 3; ++station) {
    std::vector<std::string> ports;
    for (std::size_t encoder = 0; encoder < 3; ++encoder) ports.push_back(encoders[station * 3 + encoder]->port());
    stations.emplace_back("s" + std::to_string(station + 1), ports, job);
  }
  StationProcess& victim = stations[0];

  const auto started = Clock::now();
  const auto give_up = started + scaled(std::chrono::seconds(240));
  int kills = 0;
  KillPlan next = plan();
  bool killing = false;  // the moment of the next kill is set
  Clock::time_point kill_at{};
  bool database_down = false;
  bool database_stopped_once = false;
  Clock::time_point database_back_at{};
  while (!job.finished() || std::any_of(stations.begin(), stations.end(), [](const StationProcess& station) {
           return station.running();
         })) {
    ASSERT_LT(Clock::now(), give_up) << job.describe(stations);
    for (StationProcess& station : stations) {
      if (station.ended()) {
        const ProcessResult result = station.harvest();
        if (&station == &victim && result.exit_code == 128 + SIGKILL) ++kills;
        killing = false;
        next = plan();
      }
      if (!station.running() && !database_down) station.start_when_due();
    }
    std::ptrdiff_t rows_done = 0;
    for (const StationProcess& station : stations) rows_done += station.all_progress_lines();
    if (rows_done >= static_cast<std::ptrdiff_t>(rows_in_job / 2) && !database_stopped_once) {
      cluster_->stop();
      database_stopped_once = database_down = true;
      database_back_at = Clock::now() + std::chrono::seconds(10);
    }
    if (database_down && Clock::now() >= database_back_at) {
      cluster_->start();
      database_down = false;
    }
    const auto kill_due = static_cast<std::ptrdiff_t>(rows_in_job) * kills / (kills_wanted + 10);
    if (kills < kills_wanted && victim.running() && !database_down && rows_done >= kill_due) {
      if (!killing && victim.progress_lines() >= next.lines) {
        killing = true;
        kill_at = Clock::now() + next.after;
      }
      if (killing && Clock::now() >= kill_at) victim.kill();
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);

  EXPECT_EQ(kills, kills_wanted) << victim.log();
  EXPECT_TRUE(database_stopped_once);
  const JobCounts counts = job.counts();
  EXPECT_EQ(counts.done, rows_in_job) << job.describe(stations);
  EXPECT_EQ(counts.other, 0u) << job.describe(stations);

  std::map<std::string, int> written;
  for (const auto& encoder : encoders) count_written(encoder->trace(), written);
  std::size_t once = 0;
  for (std::size_t row = 1; row <= rows_in_job; ++row) {
    const auto found = written.find(written_key(row));
    const int times = found == written.end() ? 0 : found->second;
    EXPECT_EQ(times, 1) << "row " << row;
    if (times == 1) ++once;
    if (found != written.end()) written.erase(found);
  }
  EXPECT_TRUE(written.empty()) << "writes of no row: " << written.begin()->first;
  // The card in each encoder, read as an operator's swipe would: the last
  // row its trace wrote.
  for (const auto& encoder : encoders) {
    const std::optional<std::string> last = last_written(encoder->trace());
    if (!last) continue;
    EXPECT_EQ(card_as_written(encoder->port()), *last) << encoder->port();
  }
  // The kills and the stop must have cut writes off, or the resolution was
  // not tried.
  EXPECT_GT(job.uncertain_rows().size(), 0u);
  std::cout << "kills " << kills << ", uncertain rows " << job.uncertain_rows().size() << " (resolved by a swipe at "
            << "their station), rows written once " << once << " of " << rows_in_job << ", station starts "
            << job.starts() << ", " << elapsed.count() << " s (seed " << seed << ")" << std::endl;
}

}  // namespace
}  // namespace tavex::test
