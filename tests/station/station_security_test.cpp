// SPDX-License-Identifier: MIT
// Who may use tavex-msr serve: a missing or wrong token (401), a foreign Host
// (403) or Origin (403), a listen address off this machine (refused). Each
// time the test device's trace shows that nothing reached the device.
#include <filesystem>
#include <thread>
#include <utility>

#include "http_client.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

using nlohmann::json;

class StationSecurity : public ::testing::Test {
 protected:
  StationSecurity() : device_(dir_.file("port")), station_(device_.port()) {
    client_.get("/api/device");  // the device's queries at start are over
    frames_ = mark(client_, device_, 0) + 1;
  }
  // The refused requests came before the marker: the device got nothing
  // between the last marker and this one.
  void expect_nothing_reached_the_device() {
    const std::size_t marker = mark(client_, device_, frames_);
    EXPECT_EQ(marker, frames_) << device_.trace();
    frames_ = marker + 1;
  }
  std::string own_host() const { return "127.0.0.1:" + std::to_string(station_.http_port()); }

  ScratchDir dir_;
  TestDevice device_;
  Station station_;
  StationClient client_{station_.http_port(), station_.token()};
  std::size_t frames_ = 0;  // frames the device got up to and with the last marker
};

TEST_F(StationSecurity, RefusedRequestsNeverReachTheDevice) {
  const std::string token = station_.token();
  const std::string port = std::to_string(station_.http_port());
  struct Case {
    const char* label;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(token.size(), '0')}}, 401},
      {"token cut short", {{"Authorization", "Bearer " + token.substr(0, token.size() - 1)}}, 401},
      {"token with more after it", {{"Authorization", "Bearer " + token + "0"}}, 401},
      {"not a bearer token", {{"Authorization", "Basic " + token}}, 401},
      {"foreign Host", {{"Authorization", "Bearer " + token}, {"Host", "attacker.example:" + port}}, 403},
      {"Host on another port", {{"Authorization", "Bearer " + token}, {"Host", "127.0.0.1:1"}}, 403},
      {"Host without a port", {{"Authorization", "Bearer " + token}, {"Host", "localhost"}}, 403},
      {"foreign Origin", {{"Authorization", "Bearer " + token}, {"Origin", "http://attacker.example"}}, 403},
      {"Origin null", {{"Authorization", "Bearer " + token}, {"Origin", "null"}}, 403},
      {"Origin on another port", {{"Authorization", "Bearer " + token}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"https Origin", {{"Authorization", "Bearer " + token}, {"Origin", "https://127.0.0.1:" + port}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* path : {"/api/write", "/api/erase", "/api/cancel", "/api/led", "/api/settings", "/api/batch",
                             "/api/batch/pause", "/api/batch/resume", "/api/batch/stop"}) {
      const HttpAnswer answer =
          client_.post(path, {{"tracks", {"X"}}, {"led", "on"}, {"coercivity", "low"}}, &c.headers);
      EXPECT_EQ(answer.status, c.status) << path << " " << answer.body;
      EXPECT_TRUE(answer.body.contains("error")) << path;
    }
    EXPECT_EQ(client_.get("/api/device", &c.headers).status, c.status);
    EXPECT_EQ(client_.get("/api/limits", &c.headers).status, c.status);
    EXPECT_EQ(client_.get("/api/encoders", &c.headers).status, c.status);
    EXPECT_EQ(client_.get("/api/batch", &c.headers).status, c.status);
    EXPECT_EQ(client_.get("/api/batch/results.csv", &c.headers).status, c.status);
  }
  expect_nothing_reached_the_device();
}

TEST_F(StationSecurity, OwnHostAndOriginAreServed) {
  const std::string port = std::to_string(station_.http_port());
  for (const std::string& host : {own_host(), "localhost:" + port}) {
    const httplib::Headers headers = {
        {"Authorization", "Bearer " + station_.token()}, {"Host", host}, {"Origin", "http://" + host}};
    EXPECT_EQ(client_.get("/api/device", &headers).status, 200) << host;
  }
}

TEST_F(StationSecurity, PageIsServedWithoutTokenAndWithoutCors) {
  const httplib::Headers none;
  auto page = client_.raw().Get("/", none);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(page->body.find("Encoding station"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page->body.find(station_.token()), std::string::npos);
  // The page's modules load only with a JavaScript type (under nosniff).
  for (const char* module :
       {"/app.js", "/batch.js", "/dom.js", "/log.js", "/operations.js", "/station.js", "/tracks.js"}) {
    auto answer = client_.raw().Get(module, none);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << module;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/javascript; charset=utf-8") << module;
  }
  auto style = client_.raw().Get("/style.css", none);
  ASSERT_TRUE(style);
  EXPECT_EQ(style->status, 200);
  // The page under a foreign name is refused too (DNS rebinding).
  const httplib::Headers rebound = {{"Host", "attacker.example:" + std::to_string(station_.http_port())}};
  auto foreign = client_.raw().Get("/", rebound);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // A preflight from another page gets no CORS header, and no answer allows it.
  const httplib::Headers preflight = {{"Origin", "http://attacker.example"},
                                      {"Access-Control-Request-Method", "POST"},
                                      {"Access-Control-Request-Headers", "authorization"}};
  auto options = client_.raw().Options("/api/write", preflight);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 403);
  expect_nothing_reached_the_device();
  const HttpAnswer ok = client_.get("/api/device");
  for (const httplib::Headers* headers :
       {&std::as_const(options->headers), &std::as_const(page->headers), &ok.headers}) {
    for (const auto& [name, value] : *headers) {
      EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name << ": " << value;
    }
  }
}

TEST(StationOpen, TheBrowserGetsAPrivateFileNotTheToken) {
  // On Windows the shell opens the page; under Wine it would start Wine's
  // own browser, which no test can stand in for.
  if (tool_is_windows()) GTEST_SKIP() << "the Windows shell starts the browser";
  // A stand-in for the desktop's xdg-open records what it was given.
  ScratchDir dir;
  TestDevice device(dir.file("port"));
  const std::string bin = dir.file("bin");
  std::filesystem::create_directories(bin);
  write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" > \"" + dir.file("argv") +
                                    "\"\n"
                                    "stat -c %a \"$(dirname \"$1\")\" > \"" +
                                    dir.file("mode") +
                                    "\"\n"
                                    "cat \"$1\" > \"" +
                                    dir.file("page") + "\"\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  Station station(device.port(), {"--open"}, {{"PATH", bin + ":/usr/bin:/bin"}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file(dir.file("page")).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(dir.file("argv")).find(station.token()), std::string::npos);
  EXPECT_EQ(read_file(dir.file("mode")), "700\n");
  EXPECT_NE(read_file(dir.file("page")).find(station.url()), std::string::npos) << read_file(dir.file("page"));
}

TEST(StationListen, AddressesOffThisMachineAreRefused) {
  ScratchDir dir;
  TestDevice device(dir.file("port"));
  for (const char* listen :
       {"0.0.0.0:0", "192.168.1.10:8765", "[::]:0", "example.com:8765", "8.8.8.8:80", "127.0.0.1:99999", "127.0.0.1"}) {
    const std::vector<std::string> arguments = {"--port", device.port(), "serve", "--listen", listen};
    const ProcessResult result = run_tool(arguments);
    EXPECT_EQ(result.exit_code, 2) << describe(arguments, result);
    EXPECT_TRUE(result.out.empty()) << describe(arguments, result);
  }
  const std::vector<std::string> arguments = {"--port", device.port(), "serve", "--listen", "0.0.0.0:0"};
  EXPECT_NE(run_tool(arguments).err.find("loopback"), std::string::npos);
  // A marker after them, the LEDs off, is the first frame the device gets.
  EXPECT_EQ(run_tool({"--port", device.port(), "led", "off"}).exit_code, 0);
  EXPECT_EQ(device.wait_frame("1B 81", 0), 0u) << device.trace();
}

}  // namespace
}  // namespace tavex::test
