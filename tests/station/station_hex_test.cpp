// SPDX-License-Identifier: MIT
// The station's raw tracks read by the one grammar of hex text: the shared
// table of hex cases through POST /api/write, each read back raw or refused
// with its offset and character before anything is sent.
#include <thread>

#include "check_cases.h"
#include "http_client.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

using nlohmann::json;

TEST(StationHex, RawTracksAreReadByTheSharedTable) {
  ScratchDir dir;
  TestDevice device(dir.file("port"));
  Station station(device.port());
  StationClient client(station.http_port(), station.token());
  client.get("/api/device");  // the queries at start are done
  for (const HexCase& c : hex_cases()) {
    SCOPED_TRACE(c.name);
    // Track 1 holds a byte, so that an empty track 2 still writes a card.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // earlier trace lines through the pipe
    const std::size_t before = device.host_frames();
    const HttpAnswer written = client.post("/api/write", {{"raw", true}, {"tracks", {"41", c.text, ""}}});
    if (!c.bytes) {
      EXPECT_EQ(written.status, 400) << written.body;
      EXPECT_NE(written.body.value("error", "").find("track 2: hex text: " + c.problem), std::string::npos)
          << written.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(device.host_frames(), before) << "nothing is sent";
      continue;
    }
    ASSERT_EQ(written.status, 200) << written.body;
    ASSERT_EQ(written.body["status"], MSR_STATUS_OK) << written.body;
    const HttpAnswer read = client.post("/api/read", {{"raw", true}});
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.body["tracks"][1], spaced_pairs(*c.bytes));
  }
}

}  // namespace
}  // namespace tavex::test
