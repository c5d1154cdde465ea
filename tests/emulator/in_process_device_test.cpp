// SPDX-License-Identifier: MIT
// The in-process virtual device driven through the library's handle API on
// msr_open_stream, with no pty: a link test, a character and a raw card
// cycle, an interrupt during a card wait, faults and pacing as on the pty, a
// stopped device, and a card file kept across devices. Builds for Linux and
// for Windows (run under Wine on the DLL).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "in_process_device.h"
#include "tavexmsr_device.h"
#include "temp_dir.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using emulator::Fault;
using emulator::InProcessDevice;
using emulator::Options;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int baud = 9600;
using Tracks = std::array<std::array<char, MSR_TRACK_BUFFER_SIZE>, 3>;
using RawTracks = std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3>;

int swipe_timeout_ms() { return static_cast<int>(scaled(milliseconds(5000)).count()); }

milliseconds since(Clock::time_point start) { return std::chrono::duration_cast<milliseconds>(Clock::now() - start); }

class InProcessDeviceTest : public ::testing::Test {
 protected:
  static Options quick_options() {
    Options options;
    options.swipe_after = milliseconds(5);
    return options;
  }

  void start(Options options = quick_options()) {
    device = std::make_unique<InProcessDevice>(std::move(options));
    const msr_stream stream = device->stream();
    ASSERT_EQ(msr_open_stream(&stream, baud, &host), MSR_SUCCESS);
  }

  void TearDown() override {
    msr_close(host);  // before the device, whose link the stream is
    device.reset();
  }

  int read_card(Tracks& tracks) {
    return msr_read_card(host, swipe_timeout_ms(), tracks[0].data(), tracks[1].data(), tracks[2].data());
  }

  std::unique_ptr<InProcessDevice> device;
  msr_device* host = nullptr;
};

TEST_F(InProcessDeviceTest, LinkTestAndACharacterCardCycle) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(msr_comm_test(host), MSR_CMD_OK);
  ASSERT_EQ(msr_write_card(host, swipe_timeout_ms(), "B1234^CARDHOLDER", "1234=5678", "42"), MSR_STATUS_OK);
  Tracks tracks{};
  ASSERT_EQ(read_card(tracks), MSR_STATUS_OK);
  EXPECT_STREQ(tracks[0].data(), "B1234^CARDHOLDER");
  EXPECT_STREQ(tracks[1].data(), "1234=5678");
  EXPECT_STREQ(tracks[2].data(), "42");
}

TEST_F(InProcessDeviceTest, RawCardCycleKeepsEveryByte) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Framing bytes and an end mark inside the data, which only the counts delimit.
  RawTracks written{};
  const std::array<std::vector<unsigned char>, 3> records = {std::vector<unsigned char>{0x1B, 0x3F, 0x1C, 0x00, 0x7F},
                                                             std::vector<unsigned char>{0xFF},
                                                             std::vector<unsigned char>{0x01, 0x02, 0x03}};
  for (std::size_t t = 0; t < 3; ++t) {
    written[t][0] = static_cast<unsigned char>(records[t].size());
    std::copy(records[t].begin(), records[t].end(), written[t].begin() + 1);
  }
  ASSERT_EQ(msr_raw_write_card(host, swipe_timeout_ms(), written[0].data(), written[1].data(), written[2].data()),
            MSR_STATUS_OK);
  RawTracks back{};
  ASSERT_EQ(msr_raw_read_card(host, swipe_timeout_ms(), back[0].data(), back[1].data(), back[2].data()), MSR_STATUS_OK);
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(std::vector<unsigned char>(back[t].begin() + 1, back[t].begin() + 1 + back[t][0]), records[t])
        << "track " << t + 1;
  }
}

TEST_F(InProcessDeviceTest, AnInterruptEndsACardWaitAndLeavesNothingArmed) {
  Options options;
  options.swipe_after.reset();  // no card comes by itself
  ASSERT_NO_FATAL_FAILURE(start(options));
  std::future<bool> interrupter = std::async(std::launch::async, [this] {
    const bool armed = device->wait_until_armed(scaled(milliseconds(2000)));
    std::this_thread::sleep_for(milliseconds(20));  // into the wait
    msr_interrupt(host);
    return armed;
  });
  Tracks tracks{};
  const auto start_time = Clock::now();
  EXPECT_EQ(msr_read_card(host, 30000, tracks[0].data(), tracks[1].data(), tracks[2].data()), MSR_INTERRUPTED);
  EXPECT_LT(since(start_time), scaled(milliseconds(3000)));
  EXPECT_TRUE(interrupter.get());
  // The cancel went out before the call returned; the device sees it at once.
  const auto until = Clock::now() + scaled(milliseconds(1000));
  while (device->state().armed != emulator::Armed::nothing && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(device->state().armed, emulator::Armed::nothing);

  // The next card operation waits for its swipe as usual.
  std::future<void> swiper = std::async(std::launch::async, [this] {
    if (device->wait_until_armed(scaled(milliseconds(2000)))) {
      device->swipe();
    }
  });
  EXPECT_EQ(read_card(tracks), MSR_STATUS_OK);
  swiper.get();
}

struct FaultCase {
  const char* name;
  Fault fault;
  int result;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class InProcessFault : public InProcessDeviceTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(InProcessFault, ALinkTestFailsAsOnThePty) {
  Options options = quick_options();
  options.fault = GetParam().fault;
  ASSERT_NO_FATAL_FAILURE(start(options));
  EXPECT_EQ(msr_comm_test(host), GetParam().result);
  if (GetParam().fault == Fault::line_drop) {
    EXPECT_FALSE(device->serving());
    EXPECT_EQ(msr_comm_test(host), MSR_LINK_ERROR);  // for good
    return;
  }
  device->set_fault(Fault::none);
  EXPECT_EQ(msr_comm_test(host), MSR_CMD_OK);
}

INSTANTIATE_TEST_SUITE_P(Faults, InProcessFault,
                         ::testing::Values(FaultCase{"NoAnswer", Fault::no_answer, MSR_LINK_ERROR},
                                           FaultCase{"ShortReply", Fault::short_reply, MSR_LINK_ERROR},
                                           FaultCase{"Garbage", Fault::garbage_first, MSR_REPLY_ERROR},
                                           FaultCase{"LineDrop", Fault::line_drop, MSR_LINK_ERROR},
                                           FaultCase{"Trickle", Fault::trickle, MSR_LINK_ERROR}),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(InProcessDeviceTest, PacedBytesTakeTheirWireTime) {
  Options options = quick_options();
  options.pace_baud = 1200;  // 8.3 ms a byte
  ASSERT_NO_FATAL_FAILURE(start(options));
  const auto start_time = Clock::now();
  EXPECT_EQ(msr_comm_test(host), MSR_CMD_OK);
  // Two bytes in, two bytes out, one after the other.
  EXPECT_GE(since(start_time), milliseconds(33));
}

TEST_F(InProcessDeviceTest, AHostFasterThanThePacedLineIsHeldBackNotStored) {
  Options options = quick_options();
  options.pace_baud = 1200;        // 8.3 ms a byte: 300 ms take 36 bytes
  InProcessDevice paced(options);  // on its stream alone, without a host device
  const msr_stream stream = paced.stream();
  const std::vector<unsigned char> flood(256 * 1024, 0x00);
  // The device holds a few kilobytes at most and leaves the rest to the
  // line's queue, which then takes no more: the host's write stops short.
  std::size_t taken = 0;
  const auto until = Clock::now() + milliseconds(300);
  while (taken < flood.size() && Clock::now() < until) {
    const int n = stream.write(stream.context, flood.data() + taken, static_cast<int>(flood.size() - taken), 20);
    ASSERT_GE(n, 0);
    taken += static_cast<std::size_t>(n);
  }
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, 16u * 1024);
  EXPECT_TRUE(paced.serving());
}

TEST_F(InProcessDeviceTest, AStoppedDeviceIsALinkError) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(msr_comm_test(host), MSR_CMD_OK);
  device->stop();
  EXPECT_EQ(msr_comm_test(host), MSR_LINK_ERROR);
  EXPECT_EQ(msr_wait_answer(host, 1000), MSR_LINK_ERROR);
}

TEST_F(InProcessDeviceTest, ACardFileOutlivesTheDeviceAndTakesEachChange) {
  const TempDir folder;
  Options options = quick_options();
  options.card_file = folder.file("card.json");
  ASSERT_NO_FATAL_FAILURE(start(options));
  // The second write replaces the file the first one made.
  ASSERT_EQ(msr_write_card(host, swipe_timeout_ms(), "FIRST", "", ""), MSR_STATUS_OK);
  ASSERT_EQ(msr_write_card(host, swipe_timeout_ms(), "SECOND", "", ""), MSR_STATUS_OK);
  msr_close(host);
  host = nullptr;
  device.reset();

  ASSERT_NO_FATAL_FAILURE(start(options));
  Tracks tracks{};
  ASSERT_EQ(read_card(tracks), MSR_STATUS_OK);
  EXPECT_STREQ(tracks[0].data(), "SECOND");
}

}  // namespace
}  // namespace tavex::test
