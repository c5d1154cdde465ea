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
// off is resolved as an operator would: its card is set aside, and when a
// station (its own, or another once the lease ran out) takes the row to
// check it, the card is carried there and swiped once (--uncertain read, the
// default); the row is written again only when the card does not hold it.
// The test swipes every card itself (card_carrier.h).
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "card_carrier.h"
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
constexpr int swipe_ms = 200;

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
// start-up, claims, armed writes, read-backs and records alike. One kill
// follows another as fast as the station starts again (none while the
// database is stopped, at half the job), so that they all fall in the job.
struct KillPlan {
  std::ptrdiff_t lines = 0;
  milliseconds after{0};
};

// Whether this build's batch takes --lease (how long a station's claims hold
// without renewal): then a short one, so that a killed station's rows come
// back within seconds by themselves; without it, the test ends the claims
// never armed of a station it killed, as their lease would.
bool lease_option() {
  const ProcessResult help = run_process({tool_program(TAVEX_MSR_TOOL_PATH), "batch", "--help"});
  return help.out.find("--lease") != std::string::npos;
}

class StationsKill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = PgCluster::unavailable()) GTEST_SKIP() << *why;
    cluster_ = std::make_unique<PgCluster>();
    write_file(dir_.file("cards.csv"), card_list());
    const ProcessResult created = run_process({tool_program(TAVEX_MSR_TOOL_PATH), "job", "create", "--journal",
                                               cluster_->uri(), "--job", "kill", dir_.file("cards.csv")},
                                              {}, scaled(std::chrono::seconds(30)));
    if (created.err.find("without PostgreSQL") != std::string::npos) GTEST_SKIP() << created.err;
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    std::vector<CardCarrier::Encoder> cards;
    for (int index = 0; index < 9; ++index) {
      const std::string card = dir_.file("card" + std::to_string(index) + ".json");
      encoders_.push_back(
          std::make_unique<EmulatorProcess>(EmulatorProcess::on_enter, std::vector<std::string>{"--card", card}));
      cards.push_back({encoders_.back().get(), card});
    }
    carrier_ = std::make_unique<CardCarrier>(cluster_->uri(), "kill", cards, milliseconds(swipe_ms));
    job_ = std::make_unique<SharedJob>(cluster_->uri(), "kill", rows_in_job);
    const bool lease = lease_option();
    for (std::size_t station = 0; station < 3; ++station) {
      StationProcess::Settings settings;
      settings.name = "s" + std::to_string(station + 1);
      for (std::size_t encoder = 0; encoder < 3; ++encoder) {
        settings.ports.push_back(encoders_[station * 3 + encoder]->port());
      }
      settings.options = {"--verify"};
      if (lease) settings.options.insert(settings.options.end(), {"--lease", "8"});
      settings.settle = settle();
      settings.before_start = [this, lease](const std::string& name) {
        // Its encoders stopped: the cards of the rows it had armed set aside.
        if (!carrier_->note_armed(name)) return false;
        carrier_->set_aside_noted();
        return lease || job_->end_leases_of(name);
      };
      stations_.emplace_back(std::move(settings), *job_);
    }
  }

  // Long enough for an encoder to finish what was armed when its station
  // stopped (the swipe comes all the same).
  static milliseconds settle() { return milliseconds(swipe_ms) + scaled(milliseconds(100)); }

  void stop_database_for(std::chrono::seconds down) {
    ASSERT_TRUE(carrier_->note_armed());
    cluster_->stop();
    std::this_thread::sleep_for(settle());
    carrier_->set_aside_noted();
    database_back_at_ = Clock::now() + down;
    database_down_ = true;
  }

  // Every station started again when it ends, as long as rows are left,
  // until they are all done and every station has ended.
  void run_job(const std::function<void()>& between) {
    const auto give_up = Clock::now() + scaled(std::chrono::seconds(240));
    while (!job_->finished() || std::any_of(stations_.begin(), stations_.end(),
                                            [](const StationProcess& station) { return station.running(); })) {
      ASSERT_LT(Clock::now(), give_up) << job_->describe(stations_);
      for (StationProcess& station : stations_) {
        if (station.ended()) ended(station, station.harvest());
        if (!station.running() && !database_down_) station.start_when_due();
      }
      if (database_down_ && Clock::now() >= database_back_at_) {
        cluster_->start();
        database_down_ = false;
      }
      between();
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  // The rows the stations printed as done, over all their runs.
  std::ptrdiff_t rows_done() const {
    std::ptrdiff_t rows = 0;
    for (const StationProcess& station : stations_) rows += station.all_progress_lines();
    return rows;
  }

  void expect_each_row_written_once() {
    std::map<std::string, int> written;
    for (const auto& encoder : encoders_) count_written(encoder->trace(), written);
    for (std::size_t row = 1; row <= rows_in_job; ++row) {
      const auto found = written.find(written_key(row));
      EXPECT_EQ(found == written.end() ? 0 : found->second, 1) << "row " << row;
      if (found != written.end()) written.erase(found);
    }
    EXPECT_TRUE(written.empty()) << "writes of no row: " << written.begin()->first;
    // The card in each encoder, read as an operator's swipe would: the last
    // row its trace wrote (unless a card was carried there since).
    for (const auto& encoder : encoders_) {
      const std::optional<std::string> last = last_written(encoder->trace());
      if (last) {
        EXPECT_EQ(card_as_written(encoder->port()), *last) << encoder->port();
      }
    }
  }

  std::function<void(StationProcess&, const ProcessResult&)> ended = [](StationProcess&, const ProcessResult&) {};
  ScratchDir dir_;
  std::unique_ptr<PgCluster> cluster_;
  std::vector<std::unique_ptr<EmulatorProcess>> encoders_;
  std::unique_ptr<CardCarrier> carrier_;
  std::unique_ptr<SharedJob> job_;
  std::vector<StationProcess> stations_;
  bool database_down_ = false;
  Clock::time_point database_back_at_{};
};

TEST_F(StationsKill, EveryRowIsWrittenOnceThoughAStationIsKilledAndTheDatabaseStops) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::ptrdiff_t> lines_first(0, 1);
  std::uniform_int_distribution<int> moment_ms(0, static_cast<int>(2 * swipe_ms * time_scale()));
  const auto plan = [&] { return KillPlan{lines_first(random), milliseconds(moment_ms(random))}; };

  StationProcess& victim = stations_[0];
  int kills = 0;
  KillPlan next = plan();
  std::optional<Clock::time_point> kill_at;
  bool database_stopped = false;
  ended = [&](StationProcess& station, const ProcessResult& result) {
    if (&station != &victim) return;
    if (result.exit_code == 128 + SIGKILL) ++kills;
    kill_at.reset();
    next = plan();
  };
  const auto started = Clock::now();
  run_job([&] {
    if (!database_stopped && rows_done() >= static_cast<std::ptrdiff_t>(rows_in_job / 2)) {
      stop_database_for(std::chrono::seconds(10));
      database_stopped = true;
    }
    if (kills == kills_wanted || !victim.running() || database_down_) return;
    if (!kill_at && victim.progress_lines() >= next.lines) kill_at = Clock::now() + next.after;
    if (kill_at && Clock::now() >= *kill_at) victim.kill();
  });
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
  if (HasFatalFailure()) return;

  EXPECT_EQ(kills, kills_wanted) << victim.log();
  EXPECT_TRUE(database_stopped);
  const JobCounts counts = job_->counts();
  EXPECT_EQ(counts.done, rows_in_job) << job_->describe(stations_);
  EXPECT_EQ(counts.other, 0u) << job_->describe(stations_);
  expect_each_row_written_once();
  // The kills and the stop must have cut writes off, or the resolution was
  // not tried.
  EXPECT_GT(job_->uncertain_rows().size(), 0u);
  std::cout << "kills " << kills << ", uncertain rows " << job_->uncertain_rows().size() << ", cards carried to "
            << "another claim " << carrier_->carried() << ", rows " << rows_in_job << ", station starts "
            << job_->starts() << ", " << elapsed.count() << " s (seed " << seed << ")" << std::endl;
}

}  // namespace
}  // namespace tavex::test
