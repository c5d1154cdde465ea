// SPDX-License-Identifier: MIT
// serve --open where no browser can be started: the address, token and all,
// is given to open by hand, and the station serves on.
#include <filesystem>

#include "http_client.h"
#include "station_fixture.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using namespace std::chrono_literals;

struct NoBrowser {
  const char* name;
  const char* launcher;  // the script put on PATH as xdg-open, or none
  const char* why;       // what the notice says of it
};

const NoBrowser no_browser_cases[] = {
    {"no_launcher_on_path", nullptr, "xdg-open, which starts the desktop's browser, is not installed or not on PATH"},
    // What xdg-open does when $BROWSER names a missing program and the
    // desktop knows no other.
    {"launcher_finds_no_browser", "#!/bin/sh\nexit 3\n", "xdg-open found no browser (exit status 3)"},
};

TEST(StationOpen, WithoutABrowserTheAddressIsGivenToOpenByHand) {
  if (tool_is_windows()) GTEST_SKIP() << "Windows opens the page with the shell's handler for .html files";
  for (const NoBrowser& c : no_browser_cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.launcher != nullptr) {
      write_file(dir.file("xdg-open"), c.launcher);
      std::filesystem::permissions(dir.file("xdg-open"), std::filesystem::perms::owner_all);
    }
    TestDevice device(dir.file("port"));
    Station station(device.port(), {"--open"}, {{"PATH", dir.file("")}, {"BROWSER", dir.file("no-such-browser")}});
    const std::string words = std::string("no browser was opened: ") + c.why;
    ASSERT_TRUE(station.wait_for_err(
        [&](const std::string& err) { return err.find(station.url()) != std::string::npos; }, scaled(10s)))
        << station.err();
    EXPECT_NE(station.err().find(words), std::string::npos) << station.err();
    EXPECT_NE(station.err().find("open this address in a browser yourself: " + station.url()), std::string::npos)
        << station.err();
    StationClient client(station.http_port(), station.token());
    EXPECT_EQ(client.get("/api/device").status, 200) << "the station stopped serving";
  }
}

}  // namespace
}  // namespace tavex::test
