// SPDX-License-Identifier: MIT
// The station's raw tracks read by the one grammar of hex text: the shared
// table of hex cases through POST /api/write, each read back raw or refused
// with its offset and character before anything is sent.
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
  // The host's frame the device gets next: marks count what came before them.
  std::size_t next = mark(client, device, 0) + 1;
  for (const HexCase& c : hex_cases()) {
    SCOPED_TRACE(c.name);
    // Track 1 holds a byte, so that an empty track 2 still writes a card.
    const HttpAnswer written = client.post("/api/write", {{"raw", true}, {"tracks", {"41", c.text, ""}}});
    if (!c.bytes) {
      EXPECT_EQ(written.status, 400) << written.body;
      EXPECT_NE(written.body.value("error", "").find("track 2: hex text: " + c.problem), std::string::npos)
          << written.body;
      const std::size_t marker = mark(client, device, next);
      EXPECT_EQ(marker, next) << "a refused write reached the device:\n" << device.trace();
      next = marker + 1;
      continue;
    }
    ASSERT_EQ(written.status, 200) << written.body;
    ASSERT_EQ(written.body["status"], MSR_STATUS_OK) << written.body;
    const HttpAnswer read = client.post("/api/read", {{"raw", true}});
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.body["tracks"][1], spaced_pairs(*c.bytes));
    next = mark(client, device, next) + 1;
  }
}

}  // namespace
}  // namespace tavex::test
