// SPDX-License-Identifier: MIT
// The station's batch with a journal (serve --journal FILE): killed with
// SIGKILL while a row's write waits for its swipe and started again, the
// station shows the unfinished batch and its uncertain row, refuses another
// card list in its place unless told, and resumes the same one with nothing
// written twice: the uncertain row's card swiped once (or written again, or
// skipped, as the operator says).
#include <signal.h>

#include <thread>

#include "http_client.h"
#include "station_fixture.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string cards = "ONE,1\nTWO,2\nTHREE,3\nFOUR,4\n";

class StationJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tool_is_windows()) GTEST_SKIP() << "the Windows build has no journal (no SQLite for mingw)";
  }
  void start_station() {
    station_.emplace(device_->port(), std::vector<std::string>{"--journal", journal_});
    client_.emplace(station_->http_port(), station_->token());
  }
  HttpAnswer post_batch(const std::string& query, const std::string& csv) {
    return client_->post_csv("/api/batch" + query, csv);
  }
  json wait_finished() {
    const auto deadline = std::chrono::steady_clock::now() + scaled(20s);
    json state;
    while (std::chrono::steady_clock::now() < deadline) {
      state = client_->get("/api/batch").body;
      if (state.value("state", "") == "finished") return state;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the batch never finished: " << state.dump() << "\n" << device_->trace();
    return state;
  }
  // Rows 1 and 2 written, row 3's write armed when the station is killed.
  void kill_at_row_three() {
    device_.emplace(dir_.file("port"), "swipe,swipe,hold");
    start_station();
    ASSERT_EQ(post_batch("", cards).status, 202);
    ASSERT_TRUE(device_->wait_armed(3, "write")) << device_->trace();
    station_->send_signal(SIGKILL);
    station_->wait();
    start_station();
  }

  ScratchDir dir_;
  std::string journal_ = dir_.file("station.journal");
  std::optional<TestDevice> device_;
  std::optional<Station> station_;
  std::optional<StationClient> client_;
};

TEST_F(StationJournal, ShowsTheUnfinishedBatchAndRefusesAnotherInItsPlace) {
  kill_at_row_three();
  const json idle = client_->get("/api/batch").body;
  EXPECT_EQ(idle["state"], "idle");
  const json& held = idle["journal"];
  EXPECT_EQ(held["rows"], 4) << idle;
  EXPECT_EQ(held["counts"], (json{{"to do", 1}, {"uncertain", 1}, {"written", 2}})) << idle;
  ASSERT_EQ(held["uncertain"].size(), 1u) << idle;
  EXPECT_EQ(held["uncertain"][0]["row"], 3);
  EXPECT_EQ(idle.dump().find("THREE"), std::string::npos) << "track data in the state: " << idle;
  for (const char* file : {"", "-wal"}) {
    EXPECT_EQ(read_file(journal_ + file).find("THREE"), std::string::npos) << "track data in the journal" << file;
  }

  const HttpAnswer other = post_batch("", "OTHER,9\n");
  EXPECT_EQ(other.status, 409) << other.body;
  EXPECT_NE(other.body.value("error", "").find("holds an unfinished batch"), std::string::npos) << other.body;
  EXPECT_FALSE(device_->wait_armed(4, 200ms)) << "a refused batch reached the device:\n" << device_->trace();
  // Told so, the other takes its place.
  ASSERT_EQ(post_batch("?replace=true", "OTHER,9\n").status, 202);
  EXPECT_EQ(wait_finished()["counts"]["summary"],
            "0 verified, 1 written, 0 refused, 0 verify failed, 0 device error, 0 left");
}

// How the same card list resumes, by what the operator chose for the
// uncertain row 3: the operations armed after the restart, and row 3's result.
TEST_F(StationJournal, ResumesTheSameCardListWritingNothingTwice) {
  struct Case {
    const char* query;
    std::vector<std::string> armed;  // from the 4th on
    const char* row_three;
  };
  const Case cases[] = {
      // Its card holds row 2 (row 3's write never went through): written now.
      {"", {"read", "write", "write"}, "written"},
      {"?uncertain=rewrite", {"write", "write"}, "written"},
      {"?uncertain=skip", {"write"}, "skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::filesystem::remove(journal_);
    kill_at_row_three();
    const HttpAnswer resumed = post_batch(c.query, cards);
    ASSERT_EQ(resumed.status, 202) << resumed.body;
    const json state = wait_finished();
    ASSERT_EQ(state["rows"].size(), 4u) << state;
    EXPECT_EQ(state["rows"][0]["result"], "written");
    EXPECT_EQ(state["rows"][1]["result"], "written");
    EXPECT_EQ(state["rows"][2]["result"], c.row_three) << state["rows"][2];
    EXPECT_EQ(state["rows"][3]["result"], "written");
    for (std::size_t k = 0; k < c.armed.size(); ++k) {
      EXPECT_TRUE(device_->wait_armed(static_cast<int>(k) + 4, c.armed[k])) << k << "\n" << device_->trace();
    }
    EXPECT_FALSE(device_->wait_armed(static_cast<int>(c.armed.size()) + 4, 300ms)) << "a row was written twice:\n"
                                                                                   << device_->trace();
    // Done: posted again, nothing is written at all.
    ASSERT_EQ(post_batch(c.query, cards).status, 202);
    EXPECT_EQ(wait_finished()["rows"][3]["result"], "written");
    EXPECT_FALSE(device_->wait_armed(static_cast<int>(c.armed.size()) + 4, 300ms)) << device_->trace();
  }
}

// Options that cannot go together are refused before the device is opened.
TEST_F(StationJournal, ServeRefusesAJobWithoutItsDatabase) {
  struct Case {
    std::vector<std::string> serve;
    const char* words;
  };
  const Case cases[] = {
      {{"--job", "march"}, "--job names a job on PostgreSQL: give --journal postgresql://"},
      {{"--journal", "postgresql://localhost/jobs"}, "give the job to work with --job NAME"},
      {{"--journal", journal_, "--station", "north"}, "--station names this station in a shared job"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--port", "virtual", "serve", "--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), c.serve.begin(), c.serve.end());
    const ProcessResult result = run_tool(arguments);
    EXPECT_EQ(result.exit_code, 2) << describe(arguments, result);
    EXPECT_NE(result.err.find(c.words), std::string::npos) << describe(arguments, result);
  }
}

}  // namespace
}  // namespace tavex::test
