// SPDX-License-Identifier: MIT
// The station watching its device while idle, end to end: a device unplugged
// shows as lost within 5 s without any request, comes back by itself when it
// is plugged in on the same path, and all the watch ever sends is a link
// test, never while a card is awaited.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "http_client.h"
#include "station_fixture.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* link_test_frame = "1B 65";

// How soon a lost or returning device must show on the page.
constexpr auto notice_bound = 5s;

// The station's event stream, kept as it comes.
class EventLog {
 public:
  EventLog(int port, const httplib::Headers& auth) : client_("127.0.0.1", port) {
    reader_ = std::thread([this, auth] {
      client_.Get(
          "/api/events", auth,
          [this](const httplib::Response&) {
            // The stream's head: from here on every event reaches this log.
            std::lock_guard<std::mutex> lock(mutex_);
            connected_ = true;
            changed_.notify_all();
            return true;
          },
          [this](const char* data, std::size_t length) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(data, length);
            changed_.notify_all();
            return !done_;
          });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, scaled(10s), [this] { return connected_; });
  }
  ~EventLog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    client_.stop();
    reader_.join();
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Waits until text is in the log after position from: the position after it, or npos.
  std::size_t wait_for(const std::string& text, std::size_t from, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t found = std::string::npos;
    changed_.wait_for(lock, limit, [&] {
      found = text_.find(text, from);
      return found != std::string::npos;
    });
    return found == std::string::npos ? found : found + text.size();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  httplib::Client client_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool connected_ = false;
  bool done_ = false;
};

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(StationWatch, LostDeviceShowsWithinFiveSecondsAndComesBackByItself) {
  ScratchDir dir;
  auto device = std::make_unique<TestDevice>(dir.file("port"));
  // By the path, under a name of the station's own that outlives the device
  // (under Wine the device's own COM port may go to another test once it is unplugged).
  Station station(dir.file("port"));
  StationClient client(station.http_port(), station.token());
  EventLog events(station.http_port(), client.auth());

  device.reset();  // unplugged: its program ends and the port goes away
  Clock::time_point start = Clock::now();
  const std::size_t lost = events.wait_for("\"state\":\"lost\"", 0, scaled(20s));
  ASSERT_NE(lost, std::string::npos) << events.text();
  EXPECT_LE(since(start), scaled(notice_bound)) << "noticed only after " << since(start).count() << " ms";

  HttpAnswer answer = client.get("/api/device");
  EXPECT_EQ(answer.body["link"], "lost") << answer.body;
  // What the device said last is kept, marked as not current.
  EXPECT_EQ(answer.body["model"], "3") << answer.body;
  EXPECT_EQ(answer.body["info_current"], false) << answer.body;
  const std::string problem = answer.body.value("link_problem", "");
  EXPECT_NE(problem.find("stopped answering: check its cable and power"), std::string::npos) << problem;
  EXPECT_NE(problem.find("the encoder on " + answer.body.value("path", "?")), std::string::npos) << problem;
  answer = client.post("/api/read", json::object());
  EXPECT_EQ(answer.status, 503) << answer.body;
  EXPECT_NE(answer.body.value("error", "").find("nothing was sent"), std::string::npos) << answer.body;

  device = std::make_unique<TestDevice>(dir.file("port"));  // plugged in again, on the same path
  start = Clock::now();
  const std::size_t back = events.wait_for("\"state\":\"open\"", lost, scaled(20s));
  ASSERT_NE(back, std::string::npos) << events.text() << "\nthe device got:\n" << device->trace();
  EXPECT_LE(since(start), scaled(notice_bound)) << "reopened only after " << since(start).count() << " ms";
  EXPECT_NE(events.text().find("the station opened it by itself", lost), std::string::npos) << events.text();

  answer = client.get("/api/device");
  EXPECT_EQ(answer.body["link"], "open") << answer.body;
  EXPECT_EQ(answer.body["info_current"], true) << answer.body;
  EXPECT_EQ(answer.body["firmware"], "TVX 1.00") << answer.body;
  answer = client.post("/api/write", {{"tracks", {"BACK"}}});
  EXPECT_EQ(answer.body["status"], 48) << answer.status << " " << answer.body << "\nthe device got:\n"
                                       << device->trace();
}

TEST(StationWatch, SendsOnlyLinkTestsWhileIdleAndNoneDuringACardWait) {
  ScratchDir dir;
  TestDevice device(dir.file("port"), "hold");
  Station station(device.port());
  StationClient client(station.http_port(), station.token());
  client.get("/api/device");  // the queries at start are done

  auto reading = std::async(std::launch::async, [&station] {
    StationClient other(station.http_port(), station.token());
    return other.post("/api/read", {{"timeout", 30}});
  });
  ASSERT_TRUE(device.wait_armed(1)) << device.trace();
  const std::size_t armed = device.host_frames().size();
  // Longer than the watch leaves an idle device, twice over: a watch that
  // took the card wait for idleness would test the link meanwhile.
  std::this_thread::sleep_for(5s);
  device.swipe();
  ASSERT_EQ(reading.get().status, 200);
  std::vector<std::string> frames = device.host_frames();
  for (std::size_t index = armed; index < frames.size(); ++index) {
    EXPECT_NE(frames[index], link_test_frame) << "a link test during the card wait:\n" << device.trace();
  }

  // Idle from here on: the watch's link tests come, and nothing else.
  const std::size_t idle_from = frames.size();
  const auto deadline = Clock::now() + scaled(15s);
  std::size_t link_tests = 0;
  while (link_tests < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    frames = device.host_frames();
    link_tests = 0;
    for (std::size_t index = idle_from; index < frames.size(); ++index) {
      EXPECT_EQ(frames[index], link_test_frame) << "frame " << index << " while idle:\n" << device.trace();
      if (frames[index] == link_test_frame) ++link_tests;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(link_tests, 2u) << "the idle station tested the link " << link_tests << " times:\n" << device.trace();
}

}  // namespace
}  // namespace tavex::test
