// SPDX-License-Identifier: MIT
// tavex-msr serve end to end: the built program on the test device, driven
// by a real HTTP client through every endpoint, its errors, one operation at
// a time, cancel, time-outs, a device unplugged and plugged in again, the
// event stream, and stopping on SIGTERM.
#include <signal.h>

#include <future>
#include <optional>
#include <thread>

#include "http_client.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

using nlohmann::json;

class StationApi : public ::testing::Test {
 protected:
  // The station opens the device's path through a name of its own (under
  // Wine a COM port of its own), which still leads there when the device is
  // unplugged and plugged in again; the device's own name may go to another
  // test meanwhile.
  explicit StationApi(const std::string& plan = "") : device_(dir_.file("port"), plan), station_(dir_.file("port")) {}
  ScratchDir dir_;
  TestDevice device_;
  Station station_;
  StationClient client_{station_.http_port(), station_.token()};

  static constexpr const char* read_frame = "1B 72";
  static constexpr const char* reset_frame = "1B 61";
};

class StationApiHeld : public StationApi {
 protected:
  StationApiHeld() : StationApi("hold") {}
};

TEST_F(StationApi, DeviceDescribesTheEncoder) {
  const HttpAnswer answer = client_.get("/api/device");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["port"], station_.port());
  EXPECT_EQ(answer.body["model"], "3");
  EXPECT_EQ(answer.body["firmware"], "TVX 1.00");
  EXPECT_EQ(answer.body["coercivity"], "high");
  EXPECT_EQ(answer.body["leading_zero"], (json{{"tracks_1_3", 61}, {"track_2", 22}}));
  EXPECT_EQ(answer.body["link"], "open");
  EXPECT_FALSE(answer.body["library_version"].get<std::string>().empty());
}

TEST_F(StationApi, WritesReadsAndErasesCards) {
  const std::string track1 = "B4111111111111111^SMITH/JOHN^2512101";
  HttpAnswer answer = client_.post("/api/write", {{"tracks", {track1, "4111111111111111=2512101", ""}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["status"], 48);
  EXPECT_EQ(answer.body["ok"], true);
  EXPECT_NE(answer.body["status_text"].get<std::string>().find("success"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body["left_as_it_was"], json::array({3}));

  answer = client_.post("/api/read", {{"timeout", 5}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["tracks"], json::array({track1, "4111111111111111=2512101", ""}));
  EXPECT_EQ(answer.body["decoded"]["track1"]["name"], "SMITH/JOHN");
  EXPECT_EQ(answer.body["decoded"]["track1"]["luhn_valid"], true);
  EXPECT_EQ(answer.body["decoded"]["track2"]["expiry"], "2512");

  answer = client_.post("/api/read", {{"raw", true}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["decoded"], nullptr);
  const std::string raw_track2 = answer.body["tracks"][1];
  EXPECT_FALSE(raw_track2.empty());

  answer = client_.post("/api/erase", {{"tracks", {1}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["selection"], 1);
  answer = client_.post("/api/read", json::object());
  EXPECT_EQ(answer.body["tracks"], json::array({"", "4111111111111111=2512101", ""}));

  // Track 2's raw record, as read, written back raw.
  answer = client_.post("/api/write", {{"raw", true}, {"tracks", {"", raw_track2, ""}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["status"], 48);
}

TEST_F(StationApi, DeviceStatusesComeBackAsTheyAre) {
  // Letters do not fit track 2's five-bit characters: sent anyway, the device
  // refuses (0x39), and the answer says so with what to try.
  const HttpAnswer answer = client_.post("/api/write", {{"tracks", {"", "ABC"}}, {"force", true}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["status"], 0x39);
  EXPECT_EQ(answer.body["ok"], false);
  EXPECT_EQ(answer.body["status_text"].get<std::string>().find("success"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body["summary"].get<std::string>().rfind("the device refused the write (", 0), 0u) << answer.body;
}

// A write is checked at the bits per character the station set, or the
// device's power-on settings; success comes back in words with the tracks.
TEST_F(StationApi, WritesAreCheckedAtTheSettingsTheStationSet) {
  const HttpAnswer refused = client_.post("/api/write", {{"tracks", {"", "ABC"}}});
  ASSERT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.body["error"].get<std::string>().rfind("track 2: 'A' at position 1 is not one of the characters 5 "
                                                           "bits per character record",
                                                           0),
            0u)
      << refused.body;
  ASSERT_EQ(client_.post("/api/settings", {{"bpc", {7, 7, 5}}}).status, 200);
  const HttpAnswer written = client_.post("/api/write", {{"tracks", {"ONE", "ABC"}}});
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(written.body["summary"], "Written: tracks 1 and 2") << written.body;
  ASSERT_EQ(client_.post("/api/settings", {{"bpc", {7, 5, 5}}}).status, 200);
  EXPECT_EQ(client_.post("/api/write", {{"tracks", {"", "ABC"}}}).status, 400);
}

// The check the page asks for as the operator types: the write's own
// refusal, each character track's by itself, at the settings the station set,
// and nothing sent to the device.
TEST_F(StationApi, CheckGivesTheWritesRefusalsAndSendsNothing) {
  struct Case {
    json body;
    std::array<const char*, 3> tracks;  // how each track's problem begins, or nullptr for none
  };
  const Case cases[] = {
      {{{"tracks", {"john", "12A4", ""}}},
       {"track 1: 'j' at position 1 is lower case", "track 2: 'A' at position 3 is not one of", nullptr}},
      {{{"tracks", {"john", "12A4", ""}}, {"force", true}}, {nullptr, nullptr, nullptr}},
      {{{"tracks", {"A\u001bB", "", "12?"}}}, {"track 1 holds an ESC byte", nullptr, "track 3: '?' at position 3"}},
      {{{"tracks", json::array()}}, {nullptr, nullptr, nullptr}},
      {{{"tracks", {"1B 73"}}, {"raw", true}}, {nullptr, nullptr, nullptr}},
  };
  const std::size_t before = mark(client_, device_, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const HttpAnswer check = client_.post("/api/check", c.body);
    ASSERT_EQ(check.status, 200) << check.body;
    for (std::size_t index = 0; index < 3; ++index) {
      const json& words = check.body["tracks"][index];
      if (c.tracks[index] == nullptr) {
        EXPECT_TRUE(words.is_null()) << check.body;
      } else {
        EXPECT_EQ(words.get<std::string>().rfind(c.tracks[index], 0), 0u) << check.body;
      }
    }
    if (check.body["ok"] == true) continue;
    // Refused as the write itself refuses it, which sends nothing either.
    const HttpAnswer write = client_.post("/api/write", c.body);
    ASSERT_EQ(write.status, 400) << write.body;
    EXPECT_EQ(check.body["problem"].get<std::string>() + "; nothing was sent", write.body["error"]) << check.body;
  }
  EXPECT_EQ(mark(client_, device_, before + 1), before + 1) << "a check or a refused write reached the device";
  EXPECT_EQ(client_.post("/api/check", {{"tracks", {""}}, {"timeout", 5}, {"label", "row 1"}}).status, 200)
      << "a write's own members are refused";
  EXPECT_EQ(client_.post("/api/check", {{"tracks", {"A"}}, {"bogus", 1}}).status, 400);
  ASSERT_EQ(client_.post("/api/settings", {{"bpc", {8, 5, 5}}}).status, 200);
  EXPECT_EQ(client_.post("/api/check", {{"tracks", {"john"}}}).body["ok"], true);
}

// The limits the station serves for the page are the ones it holds requests
// to: at each limit a request goes to the device (the device's answer, or no
// swipe in time), one beyond it is refused.
TEST_F(StationApi, LimitsAreTheOnesItHolds) {
  const HttpAnswer limits = client_.get("/api/limits");
  ASSERT_EQ(limits.status, 200) << limits.body;
  const auto sent = [this](const json& body) {
    const int status = client_.post("/api/write", body).status;
    return status == 200 || status == 504;
  };
  const auto text = [](int length) { return std::string(static_cast<std::size_t>(length), '1'); };
  const auto hex = [](int length) {
    std::string pairs;
    for (int index = 0; index < length; ++index) pairs += "41 ";
    return pairs;
  };
  const int track = limits.body["track_characters"];
  EXPECT_TRUE(sent({{"tracks", {"", text(track), ""}}}));
  EXPECT_FALSE(sent({{"tracks", {"", text(track + 1), ""}}}));
  const int together = limits.body["write_characters"];
  EXPECT_TRUE(sent({{"tracks", {text(track), text(together - track), ""}}}));
  EXPECT_FALSE(sent({{"tracks", {text(track), text(together - track), "1"}}}));
  const int track_bytes = limits.body["track_bytes"];
  EXPECT_TRUE(sent({{"raw", true}, {"tracks", {"", hex(track_bytes), ""}}}));
  EXPECT_FALSE(sent({{"raw", true}, {"tracks", {"", hex(track_bytes + 1), ""}}}));
  const int bytes = limits.body["write_bytes"];
  EXPECT_TRUE(sent({{"raw", true}, {"tracks", {hex(track_bytes), hex(bytes - track_bytes), ""}}}));
  EXPECT_FALSE(sent({{"raw", true}, {"tracks", {hex(track_bytes), hex(bytes - track_bytes), "41"}}}));
  const json& timeout = limits.body["timeout_s"];
  EXPECT_LE(timeout["min"], timeout["default"]);
  EXPECT_LE(timeout["default"], timeout["max"]);
  for (const char* bound : {"min", "max"}) {
    SCOPED_TRACE(bound);
    const double edge = timeout[bound];
    const double beyond = edge * (bound == std::string("min") ? 0.99 : 1.01);
    EXPECT_TRUE(sent({{"tracks", {"1"}}, {"timeout", edge}}));
    EXPECT_EQ(client_.post("/api/write", {{"tracks", {"1"}}, {"timeout", beyond}}).status, 400);
  }
}

TEST_F(StationApi, SettingsAndLeds) {
  HttpAnswer answer =
      client_.post("/api/settings", {{"coercivity", "low"}, {"bpc", {8, 5, 5}}, {"leading_zero", {40, 20}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["ok"], true);
  EXPECT_EQ(answer.body["device"]["coercivity"], "low");
  EXPECT_EQ(answer.body["device"]["leading_zero"], (json{{"tracks_1_3", 40}, {"track_2", 20}}));
  // The device refuses a BPC outside 5 to 8 (status 0x33): the steps say so.
  answer = client_.post("/api/settings", {{"bpc", {9, 5, 5}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["ok"], false);
  EXPECT_EQ(answer.body["steps"][0]["result"], 0x33);
  for (const char* led : {"green", "yellow", "red", "on", "off"}) {
    EXPECT_EQ(client_.post("/api/led", {{"led", led}}).status, 200) << led;
  }
  EXPECT_TRUE(device_.wait_trace("host> 1B 81"));
}

TEST_F(StationApi, MalformedRequestsSendNothing) {
  // Each is refused with the member at fault named ("" for the body as a
  // whole, absent where no one member is at fault).
  struct Case {
    const char* path;
    std::string body;
    const char* member;
  };
  const Case cases[] = {
      {"/api/read", "not json", nullptr},
      {"/api/read", "[1, 2]", nullptr},
      {"/api/read", R"({"timeout": 1e400})", nullptr},
      {"/api/read", R"({"timeout": 0})", "timeout"},
      {"/api/read", R"({"timeout": 86400.5})", "timeout"},
      {"/api/read", R"({"timeout": "soon"})", "timeout"},
      {"/api/read", R"({"timeout": null})", "timeout"},
      {"/api/read", R"({"raw": "true"})", "raw"},
      {"/api/read", R"({"raw": 1})", "raw"},
      {"/api/read", R"({"label": 5})", "label"},
      {"/api/read", R"({"label": ")" + std::string(201, 'x') + R"("})", "label"},
      {"/api/read", R"({"tracks": [1]})", "tracks"},
      {"/api/read", R"({"Timeout": 5})", "Timeout"},
      // The words repeat the start of a long name, never half a character of it.
      {"/api/read", R"({")" + std::string(38, 'x') + "\u00e9\": 1}", nullptr},
      {"/api/write", R"({})", "tracks"},
      {"/api/write", R"({"tracks": ["A", "B", "C", "D"]})", "tracks"},
      {"/api/write", R"({"tracks": [1]})", "tracks"},
      {"/api/write", R"({"tracks": ["", "", ""]})", "tracks"},
      {"/api/write", R"({"raw": true, "tracks": ["", "", ""]})", "tracks"},
      {"/api/write", R"({"tracks": ["A\u001bB"]})", "tracks"},
      {"/api/write", R"({"tracks": ["", "", "1?\u001c2"]})", "tracks"},
      {"/api/write", R"({"tracks": ["\u20ac"]})", "tracks"},
      {"/api/write", R"({"raw": true, "tracks": ["1G"]})", "tracks"},
      {"/api/write", R"({"raw": "true", "tracks": ["1B 73"]})", "raw"},
      {"/api/write", R"({"raw": 1, "tracks": ["1B 73"]})", "raw"},
      {"/api/write", R"({"tracks": ["A"], "verify": true})", "verify"},
      {"/api/erase", R"({"tracks": [4]})", "tracks"},
      {"/api/erase", R"({"tracks": [4294967298]})", "tracks"},
      {"/api/erase", R"({"tracks": [18446744073709551617]})", "tracks"},
      {"/api/erase", R"({"tracks": [-4294967295]})", "tracks"},
      {"/api/erase", R"({"tracks": [1.5]})", "tracks"},
      {"/api/erase", R"({"tracks": ["1"]})", "tracks"},
      {"/api/erase", R"({"tracks": 1})", "tracks"},
      {"/api/erase", R"({"tracks": []})", "tracks"},
      {"/api/erase", R"({"tracks": [1, 2, 3, 1]})", "tracks"},
      {"/api/settings", R"({})", nullptr},
      {"/api/settings", R"({"coercivity": "medium"})", "coercivity"},
      {"/api/settings", R"({"coercivity": true})", "coercivity"},
      {"/api/settings", R"({"bpc": [7, 5]})", "bpc"},
      {"/api/settings", R"({"bpc": [7, 5, 4294967301]})", "bpc"},
      {"/api/settings", R"({"bpc": [7, 5, 5.5]})", "bpc"},
      {"/api/settings", R"({"bpi": [256]})", "bpi"},
      {"/api/settings", R"({"bpi": [4294967506]})", "bpi"},
      {"/api/settings", R"({"bpi": [-1]})", "bpi"},
      {"/api/settings", R"({"bpi": 210})", "bpi"},
      {"/api/settings", R"({"bpi": [1, 2, 3, 4]})", "bpi"},
      {"/api/settings", R"({"leading_zero": [61, 4294967318]})", "leading_zero"},
      // A valid setting does not carry an invalid one through.
      {"/api/settings", R"({"coercivity": "low", "leading_zero": [61, 256]})", "leading_zero"},
      {"/api/settings", R"({"coercivity": "low", "bpi2": [1]})", "bpi2"},
      {"/api/led", R"({})", "led"},
      {"/api/led", R"({"led": "blue"})", "led"},
      {"/api/led", R"({"led": "red", "blink": true})", "blink"},
      {"/api/cancel", R"({"now": true})", "now"},
      {"/api/reconnect", R"({"port": "/dev/ttyS0"})", "port"},
  };
  client_.get("/api/device");  // the queries at start are done
  const std::size_t before = mark(client_, device_, 0) + 1;
  for (const Case& c : cases) {
    const HttpAnswer answer = client_.post_text(c.path, c.body);
    EXPECT_EQ(answer.status, 400) << c.path << " " << c.body;
    ASSERT_TRUE(answer.body.contains("error")) << c.body;
    const std::string error = answer.body["error"];
    EXPECT_NE(error.find("nothing was sent"), std::string::npos) << error;
    if (c.member == nullptr) continue;
    EXPECT_EQ(answer.body.value("member", "(none)"), c.member) << c.path << " " << c.body << ": " << error;
    // The words name the member, or for the tracks' own checks the track.
    const std::string named = c.member == std::string("tracks") ? "track" : std::string("\"") + c.member + "\"";
    if (*c.member != '\0') {
      EXPECT_NE(error.find(named), std::string::npos) << error;
    }
  }
  EXPECT_EQ(client_.get("/api/nothing").status, 404);
  EXPECT_EQ(client_.get("/api/read").status, 404);  // POST only
  EXPECT_EQ(mark(client_, device_, before), before) << "a refused request reached the device:\n" << device_.trace();
}

TEST_F(StationApi, RefusalsSayWhatIsWrongInWords) {
  struct Case {
    const char* path;
    json body;
    const char* words;
  };
  const Case cases[] = {
      {"/api/erase", {{"tracks", {4294967298}}}, "from 1 to 3 (the tracks to erase); item 1 is 4294967298"},
      {"/api/read", {{"raw", "true"}}, "\"raw\" must be true or false, not \"true\""},
      {"/api/erase",
       {{"track", {1}}},
       "unknown member \"track\": this request takes \"tracks\", \"timeout\", \"label\""},
      {"/api/settings", {{"bpi", {256}}}, "from 0 to 255"},
      {"/api/read", {{"timeout", 1e9}}, "\"timeout\" must be a number of seconds from 0.05 to 86400, not 1000000000.0"},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = client_.post(c.path, c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    EXPECT_NE(answer.body.value("error", "").find(c.words), std::string::npos) << answer.body;
  }
}

TEST_F(StationApiHeld, OneOperationAtATimeAndCancel) {
  auto reading = std::async(std::launch::async, [this] {
    StationClient other(station_.http_port(), station_.token());
    return other.post("/api/read", {{"timeout", 30}});
  });
  ASSERT_TRUE(device_.wait_armed(1));
  // The device says "armed" on standard output and traces the frame on
  // standard error, which may come later: the count starts after both.
  const std::optional<std::size_t> armed = device_.wait_frame(read_frame, 0);
  ASSERT_TRUE(armed) << device_.trace();
  const std::pair<const char*, json> requests[] = {
      {"/api/write", {{"tracks", {"X"}}}}, {"/api/erase", {{"tracks", {1}}}},
      {"/api/read", json::object()},       {"/api/settings", {{"coercivity", "low"}}},
      {"/api/led", {{"led", "on"}}},       {"/api/reconnect", json::object()}};
  for (const auto& [path, body] : requests) {
    const HttpAnswer answer = client_.post(path, body);
    EXPECT_EQ(answer.status, 409) << path << " " << answer.body;
  }
  const HttpAnswer device = client_.get("/api/device");
  EXPECT_EQ(device.body["busy"], true);
  EXPECT_EQ(device.body["busy_with"], "read");

  // The cancel is the marker: the device gets it right after the read.
  const HttpAnswer cancel = client_.post("/api/cancel", json::object());
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body["cancelled"], true);
  const HttpAnswer read = reading.get();
  EXPECT_EQ(read.status, 409) << read.body;
  EXPECT_EQ(read.body["cancelled"], true);
  EXPECT_EQ(device_.wait_frame(reset_frame, *armed + 1), *armed + 1) << "a refused request reached the device:\n"
                                                                     << device_.trace();
  // Free again.
  EXPECT_EQ(client_.get("/api/device").body["busy"], false);
}

TEST_F(StationApiHeld, NoSwipeInTimeCancelsTheDevice) {
  const HttpAnswer answer = client_.post("/api/erase", {{"tracks", {1, 3}}, {"timeout", 0.3}});
  EXPECT_EQ(answer.status, 504) << answer.body;
  EXPECT_TRUE(device_.wait_trace("host> 1B 61"));
  // Cancel with nothing armed still tells the device.
  const HttpAnswer cancel = client_.post("/api/cancel", json::object());
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body["cancelled"], false);
}

TEST_F(StationApi, UnpluggedDeviceIsReportedAndReopened) {
  device_.unplug();
  HttpAnswer answer = client_.post("/api/read", {{"timeout", 2}});
  // 502 when the read's link test finds it gone; 503 when the device watch
  // found it first.
  EXPECT_TRUE(answer.status == 502 || answer.status == 503) << answer.status << " " << answer.body;
  EXPECT_NE(answer.body.value("error", "").find("stopped answering"), std::string::npos) << answer.body;
  answer = client_.get("/api/device");
  EXPECT_EQ(answer.body["link"], "lost") << answer.body;
  EXPECT_EQ(client_.post("/api/read", json::object()).status, 503);
  EXPECT_EQ(client_.post("/api/reconnect", json::object()).status, 503);  // still unplugged

  TestDevice plugged_in(dir_.file("port"));
  answer = client_.post("/api/reconnect", json::object());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["link"], "open");
  EXPECT_EQ(answer.body["model"], "3");
  EXPECT_EQ(client_.post("/api/write", {{"tracks", {"BACK"}}}).body["status"], 48);
}

TEST_F(StationApi, EventsTellPromptsResultsAndLinkWithoutTrackData) {
  std::string events;
  std::mutex mutex;
  std::atomic<bool> done{false};
  httplib::Client listener("127.0.0.1", station_.http_port());
  std::thread reader([&] {
    listener.Get("/api/events", client_.auth(), [&](const char* data, size_t length) {
      std::lock_guard<std::mutex> lock(mutex);
      events.append(data, length);
      return !done.load();
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(client_.post("/api/write", {{"tracks", {"SECRET TRACK"}}, {"label", "row 1 of 3: write"}}).status, 200);
  device_.unplug();
  client_.post("/api/read", {{"timeout", 2}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (events.find("event: link") != std::string::npos || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done.store(true);
  client_.post("/api/cancel", json::object());  // one more event ends the reader
  listener.stop();
  reader.join();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_NE(events.find("event: prompt"), std::string::npos) << events;
  EXPECT_NE(events.find("row 1 of 3: write"), std::string::npos) << events;
  EXPECT_NE(events.find("event: result"), std::string::npos) << events;
  EXPECT_NE(events.find("\"state\":\"lost\""), std::string::npos) << events;
  EXPECT_EQ(events.find("SECRET"), std::string::npos) << events;
}

// Windows has no SIGTERM: there the stop request is Ctrl-C, which Wine
// hands a Windows program as the console's Ctrl-C event on SIGINT.
TEST_F(StationApiHeld, SigtermCancelsTheArmedOperationAndStops) {
  auto reading = std::async(std::launch::async, [this] {
    StationClient other(station_.http_port(), station_.token());
    return other.post("/api/read", {{"timeout", 30}});
  });
  ASSERT_TRUE(device_.wait_armed(1));
  station_.send_signal(tool_is_windows() ? SIGINT : SIGTERM);
  const ProcessResult result = station_.wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(device_.wait_trace("host> 1B 61")) << device_.trace();
  reading.get();
}

}  // namespace
}  // namespace tavex::test
