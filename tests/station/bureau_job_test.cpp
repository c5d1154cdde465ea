// SPDX-License-Identifier: MIT
// What a bureau needs around a job shared on PostgreSQL, through the built
// tool on a throwaway cluster and emulator processes: a hash-only job (no
// track data on the server, each station's own copy of the file checked row
// by row), a numbered run loaded as a job, --start-row on a shared job, and
// the station role that works a job without the rights to change the schema
// or delete jobs.
#include <map>

#include "emulator_process.h"
#include "pg_cluster.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

enum Exit : int { exit_success = 0, exit_usage = 2 };

std::string card_list(std::size_t rows, std::size_t changed_row = 0) {
  std::string csv;
  for (std::size_t row = 1; row <= rows; ++row) {
    csv += (row == changed_row ? "CHANGED" : "ROW") + std::to_string(row) + "," + std::to_string(row) + ",\n";
  }
  return csv;
}

std::map<std::string, int> written(const EmulatorProcess& device) {
  std::map<std::string, int> counts;
  count_written(device.trace(), counts);
  return counts;
}

std::string key(std::size_t row) { return "\"ROW" + std::to_string(row) + "\" \"" + std::to_string(row) + "\" \"\""; }

class BureauJob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = PgCluster::unavailable()) GTEST_SKIP() << *why;
    cluster_ = std::make_unique<PgCluster>();
    const ProcessResult init = tool({"job", "init", "--journal", cluster_->uri()});
    if (init.err.find("without PostgreSQL") != std::string::npos) GTEST_SKIP() << init.err;
    ASSERT_EQ(init.exit_code, exit_success) << init.err;
  }

  ProcessResult tool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {tool_program(TAVEX_MSR_TOOL_PATH)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv);
  }
  // One statement through psql as the URL's role; its rows, one a line.
  ProcessResult sql(const std::string& url, const std::string& statement) const {
    return run_process(
        {cluster_->program("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", url, "-c", statement});
  }
  std::string cards(const std::string& name, const std::string& csv) const {
    write_file(dir_.file(name), csv);
    return dir_.file(name);
  }
  std::vector<std::string> station(const EmulatorProcess& encoder, const std::string& url, const std::string& job,
                                   std::vector<std::string> more = {}) const {
    std::vector<std::string> argv = {"--port", encoder.port(), "--timeout", "10", "batch", "--journal",
                                     url,      "--job",        job};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  ScratchDir dir_;
  std::unique_ptr<PgCluster> cluster_;
};

// A hash-only job leaves no track data on the server; a station without the
// file, or with another one, is refused before anything reaches its encoder;
// a station with its own copy works the job.
TEST_F(BureauJob, AHashOnlyJobKeepsNoTrackDataAndTakesEachStationsCopy) {
  constexpr std::size_t rows = 6;
  const std::string url = cluster_->uri();
  const std::string file = cards("cards.csv", card_list(rows));
  const ProcessResult created = tool({"job", "create", "--journal", url, "--job", "digests", "--hash-only", file});
  ASSERT_EQ(created.exit_code, exit_success) << created.err;
  EXPECT_NE(created.out.find("digests only"), std::string::npos) << created.out;
  const ProcessResult dump = run_process({cluster_->program("pg_dump"), "--data-only", "-d", url});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  EXPECT_NE(dump.out.find("tavex_row"), std::string::npos) << "the dump holds no job: " << dump.out;
  for (const char* track_data : {"ROW", "524f57"}) {  // as text, or as bytea's hex
    EXPECT_EQ(dump.out.find(track_data), std::string::npos) << "track data on the server:\n" << dump.out;
  }

  EmulatorProcess device(60);
  struct Refused {
    std::vector<std::string> file;
    const char* words;
  };
  for (const Refused& refused : {
           Refused{{}, "is hash-only"},
           Refused{{cards("changed.csv", card_list(rows, 4))}, "(row 4 is the first that differs)"},
           Refused{{cards("longer.csv", card_list(rows + 1))}, "(it held 6 rows and now holds 7)"},
       }) {
    const ProcessResult result = tool(station(device, url, "digests", refused.file));
    EXPECT_EQ(result.exit_code, exit_usage) << refused.words << "\n" << result.err;
    EXPECT_NE(result.err.find(refused.words), std::string::npos) << result.err;
  }
  EXPECT_NE(tool(station(device, url, "digests")).err.find("FILE.csv"), std::string::npos) << "says what to give";
  EXPECT_EQ(device.trace(), "") << "sent to the device after a refusal";

  const ProcessResult worked = tool(station(device, url, "digests", {cards("copy.csv", card_list(rows))}));
  ASSERT_EQ(worked.exit_code, exit_success) << worked.out << worked.err;
  const auto counts = written(device);
  for (std::size_t row = 1; row <= rows; ++row) EXPECT_EQ(counts.count(key(row)) ? counts.at(key(row)) : 0, 1) << row;
}

// --start-row on a shared job: this station takes the rows from it on and
// leaves the ones before it to the others, which the job still has to do.
TEST_F(BureauJob, StartRowLeavesTheRowsBeforeItToOtherStations) {
  constexpr std::size_t rows = 6;
  const std::string url = cluster_->uri();
  ASSERT_EQ(tool({"job", "create", "--journal", url, "--job", "split", cards("cards.csv", card_list(rows))}).exit_code,
            exit_success);
  EmulatorProcess late(60);
  const ProcessResult second_half = tool(station(late, url, "split", {"--start-row", "4", "--station", "late"}));
  ASSERT_EQ(second_half.exit_code, exit_success) << second_half.out << second_half.err;
  EXPECT_NE(second_half.out.find("Summary: 0 verified, 3 written"), std::string::npos) << second_half.out;
  const ProcessResult status = tool({"job", "status", "--journal", url, "--job", "split"});
  EXPECT_NE(status.out.find("Rows: 3 to do; 3 written"), std::string::npos) << status.out;
  EmulatorProcess early(60);
  ASSERT_EQ(tool(station(early, url, "split", {"--station", "early"})).exit_code, exit_success);
  const auto late_rows = written(late);
  const auto early_rows = written(early);
  for (std::size_t row = 1; row <= rows; ++row) {
    EXPECT_EQ((row < 4 ? early_rows : late_rows).count(key(row)), 1u) << row;
    EXPECT_EQ((row < 4 ? late_rows : early_rows).count(key(row)), 0u) << row;
  }
}

// The roles a bureau sets up: the owner makes the schema, grants the
// station role and loads the jobs; the station role works a job given to it
// and is refused the rest, in the server's words.
TEST_F(BureauJob, AStationRoleWorksItsJobAndIsRefusedTheRest) {
  const std::string super = cluster_->uri();
  for (const char* statement :
       {"CREATE ROLE bureau LOGIN", "CREATE ROLE station LOGIN", "CREATE DATABASE cards OWNER bureau"}) {
    const ProcessResult made = sql(super, statement);
    ASSERT_EQ(made.exit_code, 0) << statement << ": " << made.err;
  }
  const auto url_of = [&](const char* role) {
    return "postgresql://" + std::string(role) + "@127.0.0.1:" + std::to_string(cluster_->port()) + "/cards";
  };
  const std::string owner = url_of("bureau");
  const std::string station_url = url_of("station");
  const ProcessResult init = tool({"job", "init", "--journal", owner, "--grant-station", "station"});
  ASSERT_EQ(init.exit_code, exit_success) << init.err;
  EXPECT_NE(init.out.find("GRANT SELECT ON tavex_schema TO \"station\";"), std::string::npos) << init.out;
  const std::string file = cards("cards.csv", card_list(4));
  ASSERT_EQ(tool({"job", "create", "--journal", owner, "--job", "march", "--grant-station", "station", file}).exit_code,
            exit_success);
  ASSERT_EQ(tool({"job", "create", "--journal", owner, "--job", "secret", file}).exit_code, exit_success);

  EmulatorProcess device(60);
  const ProcessResult refused = tool(station(device, station_url, "secret"));
  EXPECT_EQ(refused.exit_code, exit_usage) << refused.err;
  EXPECT_NE(refused.err.find("may not read the card list of the job secret"), std::string::npos) << refused.err;
  EXPECT_EQ(device.trace(), "") << "sent to the device after a refusal";
  const ProcessResult worked = tool(station(device, station_url, "march"));
  ASSERT_EQ(worked.exit_code, exit_success) << worked.out << worked.err;
  EXPECT_EQ(written(device).size(), 4u) << device.trace();
  const ProcessResult status = tool({"job", "status", "--journal", station_url, "--job", "march"});
  EXPECT_NE(status.out.find("Rows: 4 written"), std::string::npos) << status.out << status.err;

  const ProcessResult hidden = sql(station_url, "SELECT card_bytes IS NULL FROM tavex_card_list WHERE job = 'secret'");
  EXPECT_EQ(hidden.out, "t\n") << hidden.err;
  struct Refusal {
    const char* statement;
    const char* words;
  };
  for (const Refusal& refusal : {
           Refusal{"SELECT card_bytes FROM tavex_job", "permission denied for table tavex_job"},
           Refusal{"SELECT * FROM tavex_job_station", "permission denied for table tavex_job_station"},
           Refusal{"DELETE FROM tavex_job", "permission denied for table tavex_job"},
           Refusal{"DELETE FROM tavex_row", "permission denied for table tavex_row"},
           Refusal{"TRUNCATE tavex_row", "permission denied for table tavex_row"},
           Refusal{"UPDATE tavex_row SET sha256 = ''", "permission denied for table tavex_row"},
           Refusal{"UPDATE tavex_job SET row_count = 0", "permission denied for table tavex_job"},
           Refusal{"INSERT INTO tavex_row(job, number, sha256) VALUES('march', 9, '')",
                   "permission denied for table tavex_row"},
           Refusal{"DROP TABLE tavex_row", "must be owner of table tavex_row"},
           Refusal{"CREATE TABLE tavex_more(i integer)", "permission denied for schema public"},
       }) {
    const ProcessResult result = sql(station_url, refusal.statement);
    EXPECT_NE(result.exit_code, 0) << refusal.statement << ": allowed";
    EXPECT_NE(result.err.find(refusal.words), std::string::npos) << refusal.statement << ": " << result.err;
  }
  const ProcessResult load = tool({"job", "create", "--journal", station_url, "--job", "mine", file});
  EXPECT_EQ(load.exit_code, exit_usage);
  EXPECT_NE(load.err.find("only the owner of the journal's tables"), std::string::npos) << load.err;
  const ProcessResult grant = tool({"job", "init", "--journal", station_url, "--grant-station", "station"});
  EXPECT_EQ(grant.exit_code, exit_usage);
  EXPECT_NE(grant.err.find("only the owner of the journal's tables"), std::string::npos) << grant.err;
}

// A journal made before the station roles (schema version 1) is refused in
// words until its owner runs job init, which brings it up to date.
TEST_F(BureauJob, AnEarlierSchemaIsRefusedUntilJobInitBringsItUpToDate) {
  const std::string url = cluster_->uri();
  ASSERT_EQ(tool({"job", "create", "--journal", url, "--job", "old", cards("cards.csv", card_list(2))}).exit_code,
            exit_success);
  const ProcessResult downgraded =
      sql(url, "DROP VIEW tavex_card_list; DROP TABLE tavex_job_station; UPDATE tavex_schema SET version = 1");
  ASSERT_EQ(downgraded.exit_code, 0) << downgraded.err;
  const ProcessResult old = tool({"job", "status", "--journal", url, "--job", "old"});
  EXPECT_EQ(old.exit_code, exit_usage);
  EXPECT_NE(old.err.find("earlier version of the tavex-msr schema (1): bring it up to date with tavex-msr job init"),
            std::string::npos)
      << old.err;
  ASSERT_EQ(tool({"job", "init", "--journal", url}).exit_code, exit_success);
  EmulatorProcess device(60);
  const ProcessResult worked = tool(station(device, url, "old"));
  EXPECT_EQ(worked.exit_code, exit_success) << worked.err;
  EXPECT_EQ(written(device).size(), 2u) << device.trace();
}

// A numbered run loads as the card list of its rows (a track with a comma
// and quotes comes back as it was), or hash-only, made again at each station
// from the same options and refused from others.
TEST_F(BureauJob, ANumberedRunLoadsInFullOrHashOnly) {
  const std::string url = cluster_->uri();
  const std::vector<std::string> full_run = {"--track1", "B{seq:4}^DOE, \"J\"^2912", "--count", "3"};
  std::vector<std::string> create = {"job", "create", "--journal", url, "--job", "run"};
  create.insert(create.end(), full_run.begin(), full_run.end());
  ASSERT_EQ(tool(create).exit_code, exit_success);
  EmulatorProcess device(60);
  const ProcessResult worked = tool(station(device, url, "run"));
  ASSERT_EQ(worked.exit_code, exit_success) << worked.out << worked.err;
  EXPECT_EQ(written(device).size(), 3u) << device.trace();
  EXPECT_NE(device.trace().find("B0003^DOE, "), std::string::npos) << device.trace();

  const std::vector<std::string> run = {"--track2", "{seq:6}{luhn}=2912", "--start", "5", "--count", "2"};
  create = {"job", "create", "--journal", url, "--job", "digests", "--hash-only"};
  create.insert(create.end(), run.begin(), run.end());
  ASSERT_EQ(tool(create).exit_code, exit_success);
  EmulatorProcess station_device(60);
  const ProcessResult other =
      tool(station(station_device, url, "digests", {"--track2", "{seq:6}{luhn}=2912", "--start", "6", "--count", "2"}));
  EXPECT_EQ(other.exit_code, exit_usage);
  EXPECT_NE(other.err.find("(row 1 is the first that differs)"), std::string::npos) << other.err;
  EXPECT_EQ(station_device.trace(), "") << "sent to the device after a refusal";
  const ProcessResult same = tool(station(station_device, url, "digests", run));
  ASSERT_EQ(same.exit_code, exit_success) << same.out << same.err;
  EXPECT_EQ(written(station_device).size(), 2u) << station_device.trace();
}

}  // namespace
}  // namespace tavex::test
