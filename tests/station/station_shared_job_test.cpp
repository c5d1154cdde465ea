// SPDX-License-Identifier: MIT
// The station working a job shared on PostgreSQL (serve --journal URL --job
// NAME, on a throwaway cluster) beside the tool's batch on the same job:
// both take rows, each row reaches a card exactly once, and GET /api/job
// shows the whole job as `tavex-msr job status` does.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator_process.h"
#include "http_client.h"
#include "pg_cluster.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t rows = 30;

std::string card_list() {
  std::string csv;
  for (std::size_t row = 1; row <= rows; ++row) csv += "ROW" + std::to_string(row) + "," + std::to_string(row) + ",\n";
  return csv;
}

std::string key(std::size_t row) { return "\"ROW" + std::to_string(row) + "\" \"" + std::to_string(row) + "\" \"\""; }

// A throwaway cluster, a scratch folder holding the card list, and the tool.
class StationSharedJob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = PgCluster::unavailable()) GTEST_SKIP() << *why;
    url_ = cluster_.emplace().uri();
    write_file(dir_.file("cards.csv"), card_list());
  }
  // tavex-msr job create on the cluster from the card list, with these
  // arguments (--job NAME...).
  ProcessResult create_job(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {tool_, "job", "create", "--journal", url_});
    arguments.push_back(dir_.file("cards.csv"));
    return run_process(arguments);
  }

  // The station's batch once finished, or the last state seen in 60 s.
  static json wait_finished(StationClient& client) {
    json state;
    const auto deadline = std::chrono::steady_clock::now() + scaled(60s);
    while (std::chrono::steady_clock::now() < deadline) {
      state = client.get("/api/batch").body;
      if (state["state"] == "finished") break;
      std::this_thread::sleep_for(20ms);
    }
    return state;
  }

  std::optional<PgCluster> cluster_;
  std::string url_;
  ScratchDir dir_;
  const std::string tool_ = tool_program(TAVEX_MSR_TOOL_PATH);
};

TEST_F(StationSharedJob, WorksOneJobWithTheToolEachRowWrittenOnce) {
  const ProcessResult created = create_job({"--job", "shared"});
  if (created.err.find("without PostgreSQL") != std::string::npos) GTEST_SKIP() << created.err;
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;

  EmulatorProcess at_station(60);
  EmulatorProcess at_tool(60);
  Station station(at_station.port(), {"--journal", url_, "--job", "shared", "--station", "page"});
  StationClient client(station.http_port(), station.token());
  const auto post = [&](const std::string& query, const std::string& body) {
    return client.raw().Post(("/api/batch" + query).c_str(), client.auth(), body, "text/csv");
  };
  // The rows come from the job: a card list of the station's own must be
  // the one loaded, and a numbered run is not the job's.
  httplib::Result own = post("", "OTHER,1\n");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 409) << own->body;
  EXPECT_NE(own->body.find("nothing was sent"), std::string::npos) << own->body;
  httplib::Result run = post("?track2=1&count=1", "");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 400) << run->body;
  EXPECT_NE(run->body.find("works the job shared"), std::string::npos) << run->body;
  httplib::Result started = post("?verify=true&timeout=10", "");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  ChildProcess batch({tool_, "--port", at_tool.port(), "--timeout", "10", "batch", "--journal", url_, "--job", "shared",
                      "--station", "tool", "--verify"});
  const ProcessResult done = batch.wait(scaled(60s));
  EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
  json state = wait_finished(client);  // not const: a missing key reads as null
  ASSERT_EQ(state["state"], "finished") << state.dump();
  EXPECT_EQ(state["job"], "shared");
  EXPECT_EQ(state["ended"], "every row was run") << state.dump();

  std::map<std::string, int> written;
  count_written(at_station.trace(), written);
  const std::size_t by_station = written.size();
  count_written(at_tool.trace(), written);
  for (std::size_t row = 1; row <= rows; ++row) EXPECT_EQ(written[key(row)], 1) << "row " << row;
  EXPECT_GT(by_station, 0u) << "the station wrote nothing";
  EXPECT_LT(by_station, rows) << "the tool wrote nothing";

  const HttpAnswer job = client.get("/api/job");
  ASSERT_EQ(job.status, 200) << job.body;
  EXPECT_EQ(job.body["counts"], json({{"verified", rows}})) << job.body;
  EXPECT_EQ(job.body["uncertain"], json::array());
  std::size_t by_encoders = 0;
  for (const std::string& encoder : {"page:" + station.port(), "tool:" + at_tool.port()}) {
    ASSERT_TRUE(job.body["encoders"].contains(encoder)) << job.body;
    by_encoders += job.body["encoders"][encoder].value("verified", 0u);
  }
  EXPECT_EQ(by_encoders, rows) << job.body;
  EXPECT_GT(job.body["rows_per_minute"].get<std::size_t>(), 0u) << job.body;
  EXPECT_EQ(job.body.dump().find("ROW"), std::string::npos) << "track data in the job's status: " << job.body;
}

// A hash-only job keeps no rows on the server: the station is given its own
// copy of the card list, which the journal checks against the job's digests.
TEST_F(StationSharedJob, WorksAHashOnlyJobFromTheCardListPosted) {
  const ProcessResult created = create_job({"--job", "hashed", "--hash-only"});
  if (created.err.find("without PostgreSQL") != std::string::npos) GTEST_SKIP() << created.err;
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  EmulatorProcess encoder(20);
  Station station(encoder.port(), {"--journal", url_, "--job", "hashed"});
  StationClient client(station.http_port(), station.token());
  const auto post = [&](const std::string& body) {
    return client.raw().Post("/api/batch", client.auth(), body, "text/csv");
  };
  httplib::Result without = post("");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 409) << without->body;
  EXPECT_NE(without->body.find("is hash-only"), std::string::npos) << without->body;
  httplib::Result changed = post("ROW1,1,\nROW2,changed,\n");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 409) << changed->body;
  EXPECT_EQ(encoder.trace().find("arm write"), std::string::npos) << "a refused batch reached the device";

  httplib::Result started = post(card_list());
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  json state = wait_finished(client);
  EXPECT_EQ(state["counts"]["summary"], "0 verified, 30 written, 0 refused, 0 verify failed, 0 device error, 0 left")
      << state.dump();
  std::map<std::string, int> written;
  count_written(encoder.trace(), written);
  for (std::size_t row = 1; row <= rows; ++row) EXPECT_EQ(written[key(row)], 1) << "row " << row;
}

}  // namespace
}  // namespace tavex::test
