// SPDX-License-Identifier: MIT
// tavex-msr serve with several encoders end to end: two test devices behind
// one station, a read waiting for its swipe on one while the other writes,
// the list of encoders, the refusals of a request that names no encoder or
// one that is not here (nothing sent), an encoder whose port cannot be
// opened, and what the command line refuses.
#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "emulator_process.h"
#include "http_client.h"
#include "station_fixture.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A member that is a string, or empty. (json::value() with a default trips
// GCC's null-dereference analysis here.)
std::string text_of(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
  return object[key].get_ref<const std::string&>();
}

// A cancel with nothing armed, on one encoder: the marker that the device
// numbers, so that a test counts what came before it.
std::size_t mark_on(StationClient& client, int encoder, TestDevice& device, std::size_t from) {
  EXPECT_EQ(client.post("/api/cancel", {{"encoder", encoder}}).status, 200);
  const std::optional<std::size_t> marker = device.wait_frame("1B 61", from);
  EXPECT_TRUE(marker) << "encoder " << encoder << " never got the marker (a cancel):\n" << device.trace();
  return marker.value_or(0);
}

json encoder_of(StationClient& client, int number) {
  const HttpAnswer answer = client.get("/api/encoders");
  EXPECT_EQ(answer.status, 200) << answer.body;
  for (const json& encoder : answer.body["encoders"]) {
    if (encoder["encoder"] == number) return encoder;
  }
  ADD_FAILURE() << "no encoder " << number << " in " << answer.body;
  return json::object();
}

// The event stream's text as it comes, until stop().
class EventLog {
 public:
  EventLog(int http_port, const httplib::Headers& auth) : listener_("127.0.0.1", http_port) {
    reader_ = std::thread([this, auth] {
      listener_.Get("/api/events", auth, [this](const char* data, std::size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, length);
        return !done_.load();
      });
    });
  }
  ~EventLog() { stop(); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  // The data of each event of this type, parsed.
  std::vector<json> of_type(const std::string& type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<json> found;
    const std::string head = "event: " + type + "\n";
    for (std::size_t at = text_.find(head); at != std::string::npos; at = text_.find(head, at + 1)) {
      const std::size_t start = text_.find("data: ", at) + 6;
      found.push_back(json::parse(text_.substr(start, text_.find('\n', start) - start), nullptr, false));
    }
    return found;
  }
  // Ends the stream: the next event makes the reader stop.
  void stop() {
    if (!reader_.joinable()) return;
    done_.store(true);
    listener_.stop();
    reader_.join();
  }

 private:
  httplib::Client listener_;
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

class TwoEncoders : public ::testing::Test {
 protected:
  // Encoder 1 holds each card operation until it is swiped; encoder 2 swipes at once.
  TwoEncoders()
      : held_(dir_.file("one"), "hold,hold,hold"),
        quick_(dir_.file("two")),
        station_(held_.port(), {"--port", quick_.port()}) {}
  ScratchDir dir_;
  TestDevice held_;
  TestDevice quick_;
  Station station_;
  StationClient client_{station_.http_port(), station_.token()};
};

TEST_F(TwoEncoders, AReadWaitingOnOneHoldsUpNoneOfTheOther) {
  const HttpAnswer listed = client_.get("/api/encoders");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.body["encoders"].size(), 2u) << listed.body;
  EXPECT_EQ(listed.body["encoders"][0]["port"], held_.port());
  EXPECT_EQ(listed.body["encoders"][1]["port"], quick_.port());
  for (const json& encoder : listed.body["encoders"]) {
    EXPECT_EQ(encoder["state"], "ready") << encoder;
    EXPECT_EQ(encoder["model"], "3") << encoder;
    EXPECT_TRUE(encoder.contains("batch")) << encoder;
  }

  EventLog events(station_.http_port(), client_.auth());
  std::this_thread::sleep_for(200ms);  // the stream is open before the first event
  StationClient reader(station_.http_port(), station_.token());
  std::future<HttpAnswer> read = std::async(std::launch::async, [&reader] {
    return reader.post("/api/read", {{"encoder", 1}, {"timeout", 20}});
  });
  ASSERT_TRUE(held_.wait_armed(1, "read")) << held_.trace();
  EXPECT_EQ(encoder_of(client_, 1)["state"], "busy");

  const HttpAnswer written = client_.post("/api/write", {{"encoder", 2}, {"tracks", {"WHILE ONE WAITS", "", ""}}});
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(written.body["ok"], true) << written.body;
  const HttpAnswer device = client_.get("/api/device?encoder=2");
  EXPECT_EQ(device.status, 200) << device.body;
  EXPECT_EQ(device.body["port"], quick_.port());
  EXPECT_EQ(device.body["encoder"], 2);
  // The one that waits is refused a second operation; the other is not.
  const HttpAnswer second = client_.post("/api/erase", {{"encoder", 1}});
  EXPECT_EQ(second.status, 409) << second.body;
  EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "the read ended before its swipe";

  held_.swipe();
  const HttpAnswer answer = read.get();
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(held_.trace().find("write"), std::string::npos) << "encoder 2's write reached encoder 1";

  // Each card operation's events say whose they are.
  events.stop();
  std::map<std::string, json> results;
  for (const json& result : events.of_type("result")) results[text_of(result, "operation")] = result;
  EXPECT_EQ(results["read"]["encoder"], 1) << results["read"];
  EXPECT_EQ(results["read"]["port"], held_.port()) << results["read"];
  EXPECT_EQ(results["write"]["encoder"], 2) << results["write"];
  EXPECT_EQ(results["write"]["port"], quick_.port()) << results["write"];
  const std::vector<json> prompts = events.of_type("prompt");
  ASSERT_FALSE(prompts.empty());
  EXPECT_EQ(prompts.front()["encoder"], 1) << prompts.front();
}

TEST_F(TwoEncoders, ARequestNamingNoEncoderOrAnUnknownOneIsRefusedWithNothingSent) {
  const std::size_t first_held = mark_on(client_, 1, held_, 0);
  const std::size_t first_quick = mark_on(client_, 2, quick_, 0);
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    const char* body;  // JSON, for a POST
    int status;
    const char* words;
    bool names_them;  // the refusal lists the station's encoders
  };
  const std::string both = "1 (" + held_.port() + ") and 2 (" + quick_.port() + ")";
  const Case cases[] = {
      {"read_naming_none", "POST", "/api/read", "{}", 400, "this station has 2 encoders", true},
      {"write_naming_none", "POST", "/api/write", R"({"tracks": ["A", "", ""]})", 400, "\"encoder\": N", true},
      {"cancel_naming_none", "POST", "/api/cancel", "{}", 400, "this station has 2 encoders", true},
      {"device_naming_none", "GET", "/api/device", "", 400, "?encoder=N", true},
      {"limits_naming_none", "GET", "/api/limits", "", 400, "?encoder=N", true},
      {"read_on_encoder_3", "POST", "/api/read", R"({"encoder": 3})", 404, "there is no encoder 3 here", true},
      {"read_past_any_number", "POST", "/api/read", R"({"encoder": 18446744073709551615})", 404, "there is no encoder",
       true},
      {"device_of_encoder_0", "GET", "/api/device?encoder=0", "", 404, "there is no encoder 0 here", true},
      {"encoder_as_text", "POST", "/api/erase", R"({"encoder": "1"})", 400, "not \"1\"", false},
      {"encoder_as_fraction", "POST", "/api/read", R"({"encoder": 1.5})", 400, "not 1.5", false},
      {"encoder_given_twice", "GET", "/api/device?encoder=1&encoder=2", "", 400, "given once", false},
      {"other_parameter", "GET", "/api/device?port=1", "", 400, "unknown parameter", false},
      {"unknown_member_still_refused", "POST", "/api/read", R"({"encoder": 1, "tracks": 1})", 400, "tracks", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer answer = std::string(c.method) == "GET" ? client_.get(c.path) : client_.post_text(c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    const std::string error = text_of(answer.body, "error");
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    if (c.names_them) {
      EXPECT_NE(error.find(both), std::string::npos) << "the refusal names not the encoders: " << error;
      EXPECT_NE(error.find("nothing was sent"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(mark_on(client_, 1, held_, first_held + 1), first_held + 1) << "sent to encoder 1:\n" << held_.trace();
  EXPECT_EQ(mark_on(client_, 2, quick_, first_quick + 1), first_quick + 1) << "sent to encoder 2:\n" << quick_.trace();
}

// More encoders waiting for their swipes than a station of one has threads
// for its requests (16): each is armed, and one more encoder still writes.
TEST(StationEncoders, EncodersWaitingForSwipesHoldUpNoOther) {
  constexpr std::size_t waiting = 17;
  ScratchDir dir;
  std::vector<std::unique_ptr<TestDevice>> devices;
  std::vector<std::string> more_ports;
  for (std::size_t index = 0; index <= waiting; ++index) {
    devices.push_back(
        std::make_unique<TestDevice>(dir.file("port" + std::to_string(index)), index < waiting ? "hold" : ""));
    if (index > 0) more_ports.insert(more_ports.end(), {"--port", devices.back()->port()});
  }
  Station station(devices.front()->port(), more_ports);
  std::vector<std::future<HttpAnswer>> reads;
  for (std::size_t index = 0; index < waiting; ++index) {
    reads.push_back(std::async(std::launch::async, [&station, index] {
      StationClient reader(station.http_port(), station.token());
      return reader.post("/api/read", {{"encoder", index + 1}, {"timeout", 60}});
    }));
  }
  for (std::size_t index = 0; index < waiting; ++index) {
    EXPECT_TRUE(devices[index]->wait_armed(1, "read", scaled(10s))) << "encoder " << index + 1 << " never armed";
  }
  StationClient client(station.http_port(), station.token());
  const HttpAnswer written = client.post("/api/write", {{"encoder", waiting + 1}, {"tracks", {"ONE MORE", "", ""}}});
  EXPECT_EQ(written.status, 200) << written.body;
  for (std::size_t index = 0; index < waiting; ++index) devices[index]->swipe();
  for (std::future<HttpAnswer>& read : reads) EXPECT_EQ(read.get().status, 200);
}

TEST(StationEncoders, AnEncoderThatCannotBeOpenedIsServedAsNotConnected) {
  ScratchDir dir;
  TestDevice device(dir.file("there"));
  const std::string missing = dir.file("not-there");
  Station station(device.port(), {"--port", missing});
  ASSERT_TRUE(station.wait_for_err(
      [](const std::string& err) { return err.find("serving the station for 2 encoders") != std::string::npos; },
      scaled(10s)))
      << station.err();
  EXPECT_NE(station.err().find("encoder 2 is not connected: cannot open " + missing), std::string::npos)
      << station.err();
  StationClient client(station.http_port(), station.token());
  const json absent = encoder_of(client, 2);
  EXPECT_EQ(absent["state"], "closed") << absent;
  EXPECT_NE(absent["link_problem"].dump().find(missing), std::string::npos) << absent;
  EXPECT_EQ(client.post("/api/read", {{"encoder", 2}}).status, 503);
  const HttpAnswer read = client.post("/api/read", {{"encoder", 1}});
  EXPECT_EQ(read.status, 200) << read.body;
}

// --port auto: every port that answers as this device, here the two
// virtual devices registered in the test's own runtime folder, each served.
TEST(StationEncoders, PortAutoServesEveryEncoderThatAnswers) {
  if (tool_is_windows()) GTEST_SKIP() << "Windows finds its COM ports in the registry, not in a runtime folder";
  ScratchDir dir;
  // The test's own folders only: auto also looks for links in the temporary
  // folder, where other tests' devices are, which it must not take.
  const EnvironmentChanges runtime = {{"XDG_RUNTIME_DIR", dir.file("")}, {"TMPDIR", dir.file("")}};
  EmulatorProcess a(20, {}, runtime);
  EmulatorProcess b(20, {}, runtime);
  Station station("auto", {}, runtime);
  StationClient client(station.http_port(), station.token());
  // Each as soon as it is ready: a port that the probe has only just let go
  // may refuse its first open for a moment, and the watch opens it then.
  const auto deadline = std::chrono::steady_clock::now() + scaled(10s);
  for (const std::string& port : {a.port(), b.port()}) {
    json encoder;
    for (;;) {
      const HttpAnswer listed = client.get("/api/encoders");
      ASSERT_EQ(listed.status, 200) << listed.body;
      const auto& served = listed.body["encoders"];
      const auto found = std::find_if(served.begin(), served.end(), [&](const json& e) { return e["port"] == port; });
      ASSERT_NE(found, served.end()) << port << " not served: " << listed.body;
      encoder = *found;
      if (encoder["state"] == "ready" || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(encoder["state"], "ready") << encoder;
    const HttpAnswer written =
        client.post("/api/write", {{"encoder", encoder["encoder"]}, {"tracks", {"AUTO", "", ""}}});
    EXPECT_EQ(written.status, 200) << written.body;
  }
  EXPECT_NE(a.trace().find("AUTO"), std::string::npos) << a.trace();
  EXPECT_NE(b.trace().find("AUTO"), std::string::npos) << b.trace();
}

TEST(StationEncoders, WhatCannotBeServedIsRefusedBeforeAnythingOpens) {
  ScratchDir dir;
  TestDevice device(dir.file("port"));
  struct Case {
    std::vector<std::string> arguments;
    const char* words;
  };
  for (const Case& c : {
           Case{{"--port", device.port(), "--port", device.port(), "serve"}, "is given twice: each encoder once"},
           Case{{"--port", "virtual", "--port", "virtual", "--virtual-card", dir.file("card.json"), "serve"},
                "--virtual-card keeps one card"},
       }) {
    const ProcessResult result = run_tool(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << describe(c.arguments, result);
    EXPECT_NE(result.err.find(c.words), std::string::npos) << describe(c.arguments, result);
  }
  EXPECT_EQ(device.trace(), "") << "sent to the device";
}

}  // namespace
}  // namespace tavex::test
