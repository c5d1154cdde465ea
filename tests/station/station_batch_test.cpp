// SPDX-License-Identifier: MIT
// The station's batch end to end, from a real HTTP client, on the test
// device: a card list run on the server's engine (its results file the
// tool's, byte for byte), its events without track data, one batch and no
// single operation beside it, pause (the wait cancelled on the device and
// the step run again on resume), stop, a retry of chosen rows, and bodies
// and parameters refused with nothing sent.
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "http_client.h"
#include "station_fixture.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* cancel_frame = "1B 61";

// What the event stream brought, read on a thread of its own.
class EventLog {
 public:
  EventLog(int port, const httplib::Headers& auth) : client_("127.0.0.1", port) {
    reader_ = std::thread([this, auth] {
      client_.Get("/api/events", auth, [this](const char* data, std::size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, length);
        return !done_.load();
      });
    });
  }
  ~EventLog() {
    done_.store(true);
    client_.stop();
    reader_.join();
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(10s);
    for (;;) {
      if (this->text().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  httplib::Client client_;
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

class StationBatch : public ::testing::Test {
 protected:
  void start_station(const std::string& plan = "") {
    device_.emplace(dir_.file("port"), plan);
    station_.emplace(device_->port());
    client_.emplace(station_->http_port(), station_->token());
  }
  HttpAnswer post_batch(const std::string& query, const std::string& csv) {
    return client_->post_csv("/api/batch" + query, csv);
  }
  // The batch's state once it is word (finished, paused), or the last one seen.
  json wait_state(const std::string& word) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(20s);
    json state;
    while (std::chrono::steady_clock::now() < deadline) {
      state = client_->get("/api/batch").body;
      if (state.value("state", "") == word) return state;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the batch never became " << word << ": " << state.dump() << "\n" << device_->trace();
    return state;
  }
  // Until the device has got count cancels in all.
  bool wait_cancels(std::size_t count) {
    std::size_t from = 0;
    for (std::size_t seen = 0; seen < count; ++seen) {
      const std::optional<std::size_t> at = device_->wait_frame(cancel_frame, from);
      if (!at) return false;
      from = *at + 1;
    }
    return true;
  }
  std::string results_csv() { return client_->raw().Get("/api/batch/results.csv", client_->auth())->body; }
  static std::vector<std::string> row_results(const json& state) {
    std::vector<std::string> words;
    for (const json& row : state["rows"]) words.push_back(row["result"]);
    return words;
  }

  ScratchDir dir_;
  std::optional<TestDevice> device_;
  std::optional<Station> station_;
  std::optional<StationClient> client_;
};

// A header, a quoted field, a row the framing cannot carry (ESC), one with
// four fields, and rows that leave a track as it was.
const std::string card_list =
    "track1,track2,track3\r\nALPHA,111,\r\n\"BRAVO, TWO\",222,333\r\nTW\x1BO,2,\r\nA,B,C,D\r\nCHARLIE,,\r\n";

TEST_F(StationBatch, RunsTheToolsEngineAndGivesItsResultsFile) {
  // The tool first, on the same device, for its results file.
  device_.emplace(dir_.file("port"));
  const std::string cards = dir_.file("cards.csv");
  const std::string tool_results = dir_.file("results.csv");
  write_file(cards, card_list);
  const std::vector<std::string> arguments = {"--port", device_->port(), "--timeout", "10",        "batch",
                                              cards,    "--verify",      "--results", tool_results};
  const ProcessResult tool = run_tool(arguments);
  ASSERT_EQ(tool.exit_code, 4) << describe(arguments, tool);
  EXPECT_NE(tool.out.find("Summary: 3 verified, 0 written, 2 refused, 0 verify failed, 0 device error, 0 left"),
            std::string::npos)
      << describe(arguments, tool);

  station_.emplace(device_->port());
  client_.emplace(station_->http_port(), station_->token());
  EXPECT_EQ(client_->get("/api/batch").body["state"], "idle");
  EXPECT_EQ(client_->get("/api/batch/results.csv").status, 404);
  EventLog events(station_->http_port(), client_->auth());
  const HttpAnswer started = post_batch("?verify=true&timeout=10", card_list);
  ASSERT_EQ(started.status, 202) << started.body;
  const json state = wait_state("finished");
  EXPECT_EQ(row_results(state), (std::vector<std::string>{"verified", "verified", "refused", "refused", "verified"}));
  EXPECT_EQ(state["counts"]["summary"], "3 verified, 0 written, 2 refused, 0 verify failed, 0 device error, 0 left");
  EXPECT_EQ(state["rows"][1]["line"], 3);
  EXPECT_EQ(state["ended"], "every row was run");

  httplib::Result file = client_->raw().Get("/api/batch/results.csv", client_->auth());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, read_file(tool_results));
  EXPECT_EQ(file->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(file->get_header_value("Content-Disposition"), "attachment; filename=\"batch-results.csv\"");

  ASSERT_TRUE(events.wait_for("\"state\":\"finished\"")) << events.text();
  const std::string seen = events.text();
  for (const char* type : {"event: batch\n", "event: batch-row\n", "event: batch-swipe\n", "event: batch-result\n"}) {
    EXPECT_NE(seen.find(type), std::string::npos) << type << "\n" << seen;
  }
  EXPECT_NE(seen.find("swipe the card again to verify it"), std::string::npos) << seen;
  // The events and the state name the device's port, whose random folder
  // may hold the digits of a track: it is left out of the search.
  const auto without_port = [this](std::string text) {
    for (std::size_t at = text.find(station_->port()); at != std::string::npos; at = text.find(station_->port(), at)) {
      text.erase(at, station_->port().size());
    }
    return text;
  };
  for (const char* track : {"ALPHA", "BRAVO", "CHARLIE", "333"}) {
    EXPECT_EQ(without_port(seen).find(track), std::string::npos) << track << "\n" << seen;
    EXPECT_EQ(without_port(client_->get("/api/batch").body.dump()).find(track), std::string::npos) << track;
  }
}

TEST_F(StationBatch, HoldsTheDeviceUntilStoppedWhichCancelsIt) {
  start_station("hold");
  ASSERT_EQ(post_batch("", "ONE,1\nTWO,2\nTHREE,3\n").status, 202);
  ASSERT_TRUE(device_->wait_armed(1, "write")) << device_->trace();
  const json running = client_->get("/api/batch").body;
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["current"], (json{{"row", 1},
                                      {"line", 1},
                                      {"step", "write"},
                                      {"waiting", "waiting for a swipe to write"},
                                      {"prompt", "swipe a card to write it"}}));
  const HttpAnswer second = post_batch("", "FOUR,4\n");
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_NE(second.body.value("error", "").find("a batch is running"), std::string::npos) << second.body;
  const std::pair<const char*, json> single[] = {{"/api/read", json::object()},
                                                 {"/api/write", {{"tracks", {"X"}}}},
                                                 {"/api/cancel", json::object()},
                                                 {"/api/reconnect", json::object()}};
  for (const auto& [path, body] : single) {
    const HttpAnswer answer = client_->post(path, body);
    EXPECT_EQ(answer.status, 409) << path << " " << answer.body;
    EXPECT_NE(answer.body.value("error", "").find("busy with a batch"), std::string::npos) << answer.body;
  }
  EXPECT_EQ(client_->get("/api/device").body["busy_with"], "batch");

  EXPECT_EQ(client_->post("/api/batch/stop", json::object()).status, 200);
  EXPECT_TRUE(wait_cancels(1)) << device_->trace();
  const json stopped = wait_state("finished");
  EXPECT_EQ(row_results(stopped), (std::vector<std::string>{"interrupted", "not run", "not run"}));
  EXPECT_EQ(stopped["counts"]["summary"], "0 verified, 0 written, 0 refused, 0 verify failed, 0 device error, 3 left");
  EXPECT_EQ(client_->post("/api/batch/stop", json::object()).status, 409);
  // The device is the station's again.
  EXPECT_EQ(client_->post("/api/write", {{"tracks", {"AFTER"}}}).status, 200);
}

// A pause cancels the swipe wait on the device; on resume the step is run
// again: the write when the write waited, and when the read-back waited, the
// read-back alone (the card written is not written again).
TEST_F(StationBatch, PauseCancelsTheWaitAndResumeRunsThatStepAgain) {
  start_station("hold,swipe,hold,swipe");
  ASSERT_EQ(post_batch("?verify=true", "ONE,1\nTWO,2\n").status, 202);
  std::size_t cancels = 0;
  for (const auto& [arming, operation] : {std::pair{1, "write"}, std::pair{3, "read"}}) {
    SCOPED_TRACE(operation);
    ASSERT_TRUE(device_->wait_armed(arming, operation)) << device_->trace();
    const HttpAnswer paused = client_->post("/api/batch/pause", json::object());
    ASSERT_EQ(paused.status, 200) << paused.body;
    EXPECT_EQ(paused.body["state"], "paused");
    EXPECT_TRUE(wait_cancels(++cancels)) << device_->trace();
    EXPECT_EQ(client_->post("/api/batch/pause", json::object()).status, 409);
    EXPECT_EQ(client_->get("/api/batch").body["rows"][0]["result"], "not run");
    EXPECT_EQ(client_->post("/api/read", json::object()).status, 409);  // paused holds the device too
    ASSERT_EQ(client_->post("/api/batch/resume", json::object()).status, 200);
    EXPECT_TRUE(device_->wait_armed(arming + 1, operation)) << device_->trace();
  }
  const json finished = wait_state("finished");
  EXPECT_EQ(row_results(finished), (std::vector<std::string>{"verified", "verified"}));
  EXPECT_EQ(client_->post("/api/batch/resume", json::object()).status, 409);
}

// Rows chosen again (those that failed, say) from the card list kept, with
// their numbers and lines as in it.
TEST_F(StationBatch, RunsChosenRowsOfTheLastCardListAgain) {
  start_station();
  ASSERT_EQ(post_batch("", "ONE,1\nTWO,ABC\nTHREE,3\nFOUR,4\n").status, 202);
  EXPECT_EQ(row_results(wait_state("finished")),
            (std::vector<std::string>{"written", "refused", "written", "written"}));
  ASSERT_EQ(post_batch("?rows=2,4&force=true", "").status, 202);
  const json again = wait_state("finished");
  ASSERT_EQ(again["rows"].size(), 2u) << again;
  EXPECT_EQ(again["rows"][0]["row"], 2);
  EXPECT_EQ(again["rows"][0]["status"], 0x39);  // sent anyway: the device refuses letters on track 2
  EXPECT_EQ(again["rows"][1]["row"], 4);
  EXPECT_EQ(results_csv(),
            "row,line,result,status,tracks_differing,detail\r\n"
            "2,2,refused,57,,\"the device refused the write (device status 0x39 (\"\"9\"\")): the tracks passed the "
            "checks, so check the device's settings (tavex-msr set --bpc, --bpi: a long track may not fit at a low "
            "density), swipe again, or try another card\"\r\n"
            "4,4,written,48,,track 3 not written: left as it was\r\n");
}

TEST_F(StationBatch, MakesTheRowsOfANumberedRun) {
  start_station();
  // track2={seq:5}{luhn}=2912, cards 41 and 42; then card 42 again by rows=.
  const std::string run = "?track2=%7Bseq%3A5%7D%7Bluhn%7D%3D2912&start=41&count=2&verify=true";
  ASSERT_EQ(post_batch(run, "").status, 202);
  EXPECT_EQ(row_results(wait_state("finished")), (std::vector<std::string>{"verified", "verified"}));
  ASSERT_EQ(post_batch("?rows=2", "").status, 202);
  EXPECT_EQ(row_results(wait_state("finished")), (std::vector<std::string>{"written"}));
  const HttpAnswer read = client_->post("/api/read", {{"timeout", 10}});
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body["tracks"][1], "000422=2912") << read.body;
}

TEST_F(StationBatch, RefusesWhatCannotBeRunWithNothingSent) {
  start_station();
  struct Case {
    const char* query;
    std::string body;
    const char* words;
  };
  const Case cases[] = {
      {"", "ONE,\xFF\n", "row 1 (line 1), column 2: byte 1 of the field (0xFF) is not UTF-8"},
      {"",
       "\xFF\xFE"
       "O",
       "the file is in UTF-16"},
      {"", "\"OPEN,1\n", "line 1: a quoted field is not closed"},
      {"", "track1,track2,track3\n\n", "the card list holds no rows"},
      {"", "", "the body holds no card list"},
      {"?rows=1", "", "the body holds no card list"},  // no batch ran yet
      {"?verify=yes", "ONE,1\n", "\"verify\" must be true or false, not \"yes\""},
      {"?verify", "ONE,1\n", "\"verify\" must be true or false"},
      {"?verify=true&verify=false", "ONE,1\n", "\"verify\" is given twice"},
      {"?timeout=0", "ONE,1\n", "\"timeout\" must be a number from 0.05 to 86400 seconds, not \"0\""},
      {"?timeout=nan", "ONE,1\n", "\"timeout\" must be a number from 0.05"},
      {"?start_row=0", "ONE,1\n", "\"start_row\" must be a row number"},
      {"?start_row=2", "ONE,1\n", "start_row 2 is not a row of the card list (1 to 1)"},
      {"?rows=2", "ONE,1\n", "rows: 2 is not a row of the card list (1 to 1)"},
      {"?rows=3-2", "ONE,1\nTWO,2\nTHREE,3\n", "\"rows\" must list row numbers and ranges"},
      {"?rows=1,", "ONE,1\n", "\"rows\" must list row numbers and ranges"},
      {"?rows=%2", "ONE,1\n", "a % that is not followed by two hex digits"},
      {"?Verify=true", "ONE,1\n", "unknown parameter \"Verify\""},
      {"?verify=%FF", "ONE,1\n", "\"verify\" must be true or false, not \"\xEF\xBF\xBD\""},  // shown as U+FFFD
      // Numbered runs: refused before the first card, naming the first row that would fail.
      {"?track2=%7Bseq%3A2%7D&start=98&count=3", "", "row 3 (number 100): track 2: the number needs more digits"},
      {"?track2=%7Bseq%7DA&count=1", "", "row 1 (number 1) cannot be written: track 2"},
      {"?track2=%7Bsek%7D&count=1", "", "track 2 pattern, position 1: {sek} is not a field"},
      {"?track2=1&count=1", "ONE,1\n", "a numbered run (track1 to track3) takes no card list"},
      {"?count=5", "", "a numbered run needs a pattern for at least one track"},
      {"?track2=1", "", "--count) or the last number (--end), not neither"},
      {"?track2=1&count=x", "", "\"count\" must be a whole number of at most 19 digits, not \"x\""},
      {"?track2=1&count=1&date=2027-02-30", "", "\"date\" must be a day written as YYYY-MM-DD"},
  };
  client_->get("/api/device");  // the queries at start are done
  const std::size_t before = mark(*client_, *device_, 0) + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.body);
    const HttpAnswer answer = post_batch(c.query, c.body);
    EXPECT_EQ(answer.status, 400) << answer.body;
    const std::string error = answer.body.value("error", "");
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_NE(error.find("nothing was sent"), std::string::npos) << error;
  }
  // Larger than a card list may be: refused on its Content-Length.
  const HttpAnswer large = post_batch("", std::string(std::size_t{4} * 1024 * 1024 + 1, '1'));
  EXPECT_EQ(large.status, 413) << large.body;
  // The other routes take a body of JSON, far smaller.
  EXPECT_EQ(client_->post_text("/api/write", std::string(std::size_t{2} * 1024 * 1024, ' ')).status, 413);
  EXPECT_EQ(client_->get("/api/batch").body["state"], "idle");
  EXPECT_EQ(mark(*client_, *device_, before), before) << "a refused batch reached the device:\n" << device_->trace();
}

// Two encoders behind the station: one batch, each encoder taking the next
// row, each row written once, the events and the list of encoders naming
// the encoder of each row.
TEST_F(StationBatch, RunsOneBatchAcrossTheStationsEncoders) {
  // Paced, so that neither encoder takes every row before the other starts.
  device_.emplace(dir_.file("port"), "", 9600);
  TestDevice second(dir_.file("port2"), "", 9600);
  station_.emplace(device_->port(), std::vector<std::string>{"--port", second.port()});
  client_.emplace(station_->http_port(), station_->token());
  EventLog events(station_->http_port(), client_->auth());
  std::string cards;
  for (int row = 1; row <= 12; ++row) cards += "ROW" + std::to_string(row) + "," + std::to_string(row) + "\n";
  ASSERT_EQ(post_batch("", cards).status, 202);
  const json state = wait_state("finished");
  EXPECT_EQ(state["counts"]["summary"], "0 verified, 12 written, 0 refused, 0 verify failed, 0 device error, 0 left");
  ASSERT_EQ(state["encoders"].size(), 2u) << state;
  std::size_t written = 0;
  for (const json& part : state["encoders"]) {
    EXPECT_GT(part["counts"]["written"].get<std::size_t>(), 0u) << "an encoder took no row: " << state;
    written += part["counts"]["written"].get<std::size_t>();
  }
  EXPECT_EQ(written, 12u);
  EXPECT_EQ(state["encoders"][0]["port"], station_->port());
  EXPECT_NE(state["encoders"][1]["port"], state["encoders"][0]["port"]);
  ASSERT_TRUE(events.wait_for("\"state\":\"finished\"")) << events.text();
  const std::string seen = events.text();
  for (const char* encoder : {"\"encoder\":1", "\"encoder\":2"}) {
    EXPECT_NE(seen.find(encoder), std::string::npos) << encoder << "\n" << seen;
  }
  // Each row reached one card once: the devices' writes, counted together.
  std::size_t writes = 0;
  for (const std::string& trace : {device_->trace(), second.trace()}) {
    for (std::size_t at = trace.find("arm write"); at != std::string::npos; at = trace.find("arm write", at + 1)) {
      ++writes;
    }
  }
  EXPECT_EQ(writes, 12u) << device_->trace() << second.trace();
  // The encoders are the station's again.
  const json list = client_->get("/api/encoders").body;
  for (const json& encoder : list["encoders"]) EXPECT_EQ(encoder["state"], "ready") << list;
}

TEST_F(StationBatch, StoppingTheStationCancelsTheBatchsWait) {
  start_station("hold");
  ASSERT_EQ(post_batch("", "ONE,1\nTWO,2\n").status, 202);
  ASSERT_TRUE(device_->wait_armed(1, "write"));
  station_->send_signal(tool_is_windows() ? SIGINT : SIGTERM);
  const ProcessResult result = station_->wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(wait_cancels(1)) << device_->trace();
}

}  // namespace
}  // namespace tavex::test
