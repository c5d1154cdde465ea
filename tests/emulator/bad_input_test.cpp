// SPDX-License-Identifier: MIT
// Bytes from the host that break the protocol: each gets its documented status
// (or is ignored), and the next good frame is answered as usual.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "raw_host.h"
#include "time_scale.h"
#include "virtual_device.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

// How long nothing may come after an answer for it to count as the whole answer.
constexpr milliseconds nothing_more_within{100};

struct BadInputCase {
  const char* name;
  Bytes sent;
  Bytes answer;  // empty: ignored, nothing comes back
  friend void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }
};

Bytes text_of(std::size_t count, std::uint8_t byte) { return Bytes(count, byte); }

class BadInput : public ::testing::TestWithParam<BadInputCase> {
 protected:
  void SetUp() override {
    device = std::make_unique<emulator::VirtualDevice>();
    host = std::make_unique<RawHost>(device->port_path());
    ASSERT_TRUE(host->is_open());
  }

  std::unique_ptr<emulator::VirtualDevice> device;
  std::unique_ptr<RawHost> host;
};

TEST_P(BadInput, GetsItsStatusAndSpoilsNothing) {
  ASSERT_TRUE(host->send(GetParam().sent));
  const Bytes& answer = GetParam().answer;
  if (answer.empty()) {
    // Ignored input is held until the line has been quiet; only then would
    // an answer come.
    std::this_thread::sleep_for(emulator::quiet_period);
  } else {
    EXPECT_EQ(hex(host->receive(answer.size(), scaled(milliseconds(1500)))), hex(answer));
  }
  EXPECT_EQ(hex(host->receive(1, nothing_more_within)), hex(Bytes{})) << "more than the answer came";
  ASSERT_TRUE(host->send(bytes_of_hex("1B 65")));
  EXPECT_EQ(hex(host->receive(2, scaled(milliseconds(2000)))), "1B 79");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadInput,
    ::testing::Values(
        BadInputCase{"UnknownCommand", bytes_of_hex("1B 99"), bytes_of_hex("1B 34")},
        BadInputCase{"UnknownCommandWithBytesAfter", bytes_of_hex("1B 00 1B 65 1B 72"), bytes_of_hex("1B 34")},
        BadInputCase{"LoneEsc", bytes_of_hex("1B"), bytes_of_hex("1B 32")},
        BadInputCase{"ArgumentsCutShort", bytes_of_hex("1B 7A 05"), bytes_of_hex("1B 32")},
        BadInputCase{"WriteWithoutBlockStart", bytes_of_hex("1B 77 41 42 43"), bytes_of_hex("1B 32")},
        BadInputCase{"WriteWithWrongTrackNumber", bytes_of_hex("1B 77 1B 73 1B 02 31 1B 01 3F 1C"),
                     bytes_of_hex("1B 32")},
        BadInputCase{"WriteThatNeverEnds", bytes_of_hex("1B 77 1B 73 1B 01 41 1B 02 1B 03 31 32"),
                     bytes_of_hex("1B 32")},
        BadInputCase{"RawWriteCountBeyondTheBlock", bytes_of_hex("1B 6E 1B 73 1B 01 FF 00 01 3F 1C"),
                     bytes_of_hex("1B 32")},
        BadInputCase{"OverlongWrite", bytes_of_hex("1B 77 1B 73 1B 01") + text_of(3000, 0x41), bytes_of_hex("1B 32")},
        BadInputCase{"NoiseOutsideFrames", bytes_of_hex("00 FF 30 79 3F 1C"), Bytes{}}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(BadInputHost, HostClosingAndReopeningThePortIsServed) {
  emulator::VirtualDevice device;
  for (int round = 0; round < 3; ++round) {
    RawHost host(device.port_path());
    ASSERT_TRUE(host.is_open());
    ASSERT_TRUE(host.send(bytes_of_hex("1B 65")));
    EXPECT_EQ(hex(host.receive(2, scaled(milliseconds(2000)))), "1B 79") << "round " << round;
  }
}

}  // namespace
}  // namespace tavex::test
