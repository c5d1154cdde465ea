// SPDX-License-Identifier: MIT
// tavex-msr serve against what another local process might do to it: heads
// trickled a line at a time and sockets left idle (the page is answered as
// usual meanwhile, and the head's deadline cuts both off), a thousand event
// streams (no thread each, events reaching all, each released as soon as its
// client goes), many requests on one connection and the deadline after its
// last, stop requests at any moment from the address line on; and a slow
// device, whose query holds up no other request.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "http_client.h"
#include "raw_connection.h"
#include "station_fixture.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The server's own deadline for a request's head (station_connection.h).
constexpr auto head_deadline = 5s;

std::string request_text(int port, const std::string& path, const std::string& authorization) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: " + authorization + "\r\n\r\n";
}

// How long the page's request for the device's state takes, at most over count tries.
std::chrono::milliseconds slowest_page_request(StationClient& client, int count) {
  std::chrono::milliseconds slowest{0};
  for (int index = 0; index < count; ++index) {
    const auto started = Clock::now();
    EXPECT_EQ(client.get("/api/device").status, 200);
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
  }
  return slowest;
}

std::size_t entries_in(const std::string& folder) {
  std::error_code error;
  const auto range = std::filesystem::directory_iterator(folder, error);
  return error ? 0 : static_cast<std::size_t>(std::distance(range, std::filesystem::directory_iterator{}));
}

class StationHostile : public ::testing::Test {
 protected:
  StationHostile() : device_(dir_.file("port")), station_(device_.port()) {}
  int port() const { return station_.http_port(); }

  ScratchDir dir_;
  TestDevice device_;
  Station station_;
  StationClient client_{station_.http_port(), station_.token()};
};

TEST_F(StationHostile, OneConnectionServesManyRequests) {
  RawConnection connection(port());
  ASSERT_TRUE(connection.connected());
  // The scheme's name in lower case is as good as "Bearer".
  for (int index = 0; index < 200; ++index) {
    ASSERT_TRUE(connection.send_text(request_text(port(), "/api/device", "bearer " + station_.token())));
    ASSERT_EQ(connection.read_reply(scaled(5s)), 200) << "request " << index << ": " << connection.received();
  }
}

// The deadline for the next request runs from the last reply, however many
// came before: here the second request comes after the first wait's
// deadline would have run out.
TEST_F(StationHostile, AKeptAliveConnectionWaitsFromItsLastReply) {
  RawConnection connection(port());
  const std::string request = request_text(port(), "/api/limits", "Bearer " + station_.token());
  ASSERT_TRUE(connection.send_text(request));
  ASSERT_EQ(connection.read_reply(scaled(5s)), 200);
  std::this_thread::sleep_for(head_deadline - 2s);
  ASSERT_TRUE(connection.send_text(request));
  ASSERT_EQ(connection.read_reply(scaled(5s)), 200);
  const auto replied = Clock::now();
  EXPECT_TRUE(connection.closed_within(scaled(head_deadline + 2s)));
  EXPECT_GE(Clock::now() - replied, head_deadline - 100ms);
}

TEST_F(StationHostile, SlowHeadsAndIdleSocketsNeitherStarveThePageNorStay) {
  const std::chrono::milliseconds usual = slowest_page_request(client_, 10);
  std::vector<std::unique_ptr<RawConnection>> trickling;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int index = 0; index < 100; ++index) {
    trickling.push_back(std::make_unique<RawConnection>(port()));
    idle.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(trickling.back()->send_text("GET /api/device HTTP/1.1\r\n"));
  }
  const auto opened = Clock::now();
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // One header line every 2 s on each, without a token, for longer than the deadline.
    while (!done.load()) {
      for (const auto& connection : trickling) connection->send_text("X-Slow: 1\r\n");
      for (int step = 0; step < 20 && !done.load(); ++step) std::this_thread::sleep_for(100ms);
    }
  });
  // The first request waits behind the 200 connections' accepts (under Wine
  // about half a millisecond each); what is timed is the page's requests
  // while they trickle and idle.
  EXPECT_EQ(client_.get("/api/device").status, 200);
  std::chrono::milliseconds slowest{0};
  while (Clock::now() - opened < head_deadline - 1s) slowest = std::max(slowest, slowest_page_request(client_, 5));
  EXPECT_LE(slowest, usual + scaled(100ms)) << "usually " << usual.count() << " ms";
  // Both kinds are cut off at the head's deadline, not before, and get no reply.
  for (const auto* group : {&trickling, &idle}) {
    for (const auto& connection : *group) {
      EXPECT_TRUE(connection->closed_within(scaled(head_deadline + 2s)));
      EXPECT_EQ(connection->received(), "");
    }
  }
  EXPECT_GE(Clock::now() - opened, head_deadline - 100ms);
  done.store(true);
  trickle.join();
  EXPECT_EQ(client_.get("/api/device").status, 200);
}

// A device that takes its time (every byte at 300 baud: the device query
// takes most of a second) holds up the query alone: the page's files, the
// limits and a second query (answered at once with what the device said
// last, busy) come as fast as ever meanwhile.
TEST(StationSlowDevice, ItsQueryHoldsUpNoOtherRequest) {
  ScratchDir dir;
  TestDevice device(dir.file("port"), "", 300);
  Station station(device.port());
  StationClient client(station.http_port(), station.token());
  const std::size_t marker = mark(client, device, 0);
  auto slow_query = std::async(std::launch::async, [&station] {
    StationClient own(station.http_port(), station.token());
    return own.get("/api/device").status;
  });
  ASSERT_TRUE(device.wait_frame("1B 74", marker + 1)) << device.trace();  // the query's first command
  for (const char* path : {"/", "/api/limits", "/api/device"}) {
    const auto started = Clock::now();
    const HttpAnswer answer = client.get(path);
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_LE(Clock::now() - started, scaled(200ms)) << path << " waited for the slow query";
    if (std::string(path) == "/api/device") {
      EXPECT_EQ(answer.body.value("busy_with", ""), "device query") << answer.body.dump();
    }
  }
  EXPECT_EQ(slow_query.get(), 200);
}

// Each stream costs the station a descriptor, and the test one more.
bool enough_descriptors(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(StationStreams, AThousandStreamsHoldNoThreadAndGoWithTheirClients) {
  constexpr int streams = 1000;
  // Raised before the station starts, which inherits the limit.
  if (!enough_descriptors(2 * streams + 200)) GTEST_SKIP() << "not enough file descriptors for the streams";
  ScratchDir dir;
  TestDevice device(dir.file("port"));
  Station station(device.port());
  StationClient client(station.http_port(), station.token());
  // Under Wine the process started is a launcher: what the tool holds is not seen.
  const bool seen = !tool_is_windows();
  const std::string proc = "/proc/" + std::to_string(station.pid());
  const std::size_t descriptors_before = entries_in(proc + "/fd");
  std::vector<std::unique_ptr<RawConnection>> listeners;
  for (int index = 0; index < streams; ++index) {
    listeners.push_back(std::make_unique<RawConnection>(station.http_port()));
    ASSERT_TRUE(
        listeners.back()->send_text(request_text(station.http_port(), "/api/events", "Bearer " + station.token())));
  }
  for (const auto& listener : listeners) {
    ASSERT_TRUE(listener->read_until("\r\n\r\n", scaled(10s))) << listener->received();
    ASSERT_NE(listener->received().find("text/event-stream"), std::string::npos) << listener->received();
  }
  if (seen) {
    EXPECT_LT(entries_in(proc + "/task"), 16u);
  }
  EXPECT_EQ(client.get("/api/device").status, 200);
  EXPECT_EQ(client.post("/api/write", {{"tracks", {"X"}}}).status, 200);
  for (const auto& listener : listeners) {
    EXPECT_TRUE(listener->read_until("event: result", scaled(10s))) << listener->received();
  }
  if (seen) {
    EXPECT_GE(entries_in(proc + "/fd"), descriptors_before + streams);
  }
  listeners.clear();
  if (seen) {
    const auto deadline = Clock::now() + scaled(2s);
    while (entries_in(proc + "/fd") > descriptors_before + 5 && Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(entries_in(proc + "/fd"), descriptors_before + 5) << "streams whose clients left are still held";
  }
  EXPECT_EQ(client.get("/api/device").status, 200);
}

// One run of serve on the virtual device, stopped at a random moment after
// it printed its address; with a card operation pending, when asked. Empty
// when all went as it should, else what did not.
std::string interrupted_run(std::mt19937& random, bool pending_read) {
  const std::vector<std::string> argv{
      tool_program(TAVEX_MSR_TOOL_PATH), "--port", "virtual", "serve", "--listen", "127.0.0.1:0"};
  ChildProcess process(argv);
  if (!process.wait_for_out([](const std::string& out) { return out.find('\n') != std::string::npos; }, scaled(10s))) {
    return "no address printed: " + process.err();
  }
  std::future<HttpAnswer> reading;
  if (pending_read) {
    const std::string url = process.out().substr(0, process.out().find('\n'));
    const int port = std::stoi(url.substr(url.rfind(':', url.find('/', 7)) + 1));
    const std::string token = url.substr(url.find("#token=") + 7);
    // Armed once its prompt event is out (the event stream asks nothing of the device).
    RawConnection events(port);
    events.send_text(request_text(port, "/api/events", "Bearer " + token));
    if (!events.read_until("\r\n\r\n", scaled(5s))) return "no event stream: " + events.received();
    reading = std::async(std::launch::async, [port, token] {
      return StationClient(port, token).post("/api/read", {{"timeout", 30}});
    });
    if (!events.read_until("event: prompt", scaled(5s))) return "no prompt event: " + events.received();
  }
  // Half of the moments fall in the first milliseconds, when the server has
  // hardly started; the rest anywhere in the first 200 ms.
  const int wait_us = random() % 2 == 0 ? static_cast<int>(random() % 2000) : static_cast<int>(random() % 200000);
  std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
  const int signal_number = tool_is_windows() || random() % 2 == 0 ? SIGINT : SIGTERM;
  const auto signalled = Clock::now();
  process.send_signal(signal_number);
  const ProcessResult result = process.wait(scaled(10s));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  std::string wrong;
  if (result.exit_code != 0) wrong += " exit code " + std::to_string(result.exit_code) + ";";
  if (took > scaled(1s)) wrong += " stopped " + std::to_string(took.count()) + " ms after the signal;";
  if (pending_read) {
    const HttpAnswer read = reading.get();
    if (read.status != 409 || read.body["cancelled"] != true) {
      wrong += " the pending read was answered " + std::to_string(read.status) + " " + read.body.dump() + ";";
    }
  }
  if (wrong.empty()) return wrong;
  return "signal " + std::to_string(signal_number) + " after " + std::to_string(wait_us) + " us:" + wrong + " " +
         result.err;
}

TEST(StationStop, InterruptsAtAnyMomentStopItWithinASecond) {
  // Under Wine each run starts a Windows process, which takes far longer.
  const int runs = tool_is_windows() ? 100 : 500;
  constexpr int in_parallel = 8;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::atomic<int> next{0};
  std::vector<std::thread> runners;
  for (int runner = 0; runner < in_parallel; ++runner) {
    runners.emplace_back([&, runner] {
      std::mt19937 random(std::random_device{}() + static_cast<unsigned>(runner));
      for (int run = next++; run < runs; run = next++) {
        // Every tenth run with a card operation pending, which must be cancelled and answered.
        const std::string wrong = interrupted_run(random, run % 10 == 0);
        if (wrong.empty()) continue;
        const std::lock_guard<std::mutex> lock(mutex);
        failures.push_back("run " + std::to_string(run) + ": " + wrong);
      }
    });
  }
  for (std::thread& runner : runners) runner.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs
                                << " runs went wrong; the first: " << (failures.empty() ? "" : failures.front());
}

}  // namespace
}  // namespace tavex::test
