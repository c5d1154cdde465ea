// SPDX-License-Identifier: MIT
// The in-process link's host end as the library calls it, through its
// msr_stream table: waits that a byte, a wake or a time-out ends, a wake left
// for the next wait, queues that fill up, and a line that is hung up. Builds
// for Linux and for Windows (run under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "in_process_device.h"
#include "in_process_link.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using emulator::InProcessLink;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The host's end, called as the library calls it.
struct Host {
  explicit Host(msr_stream table) : stream(table) {}
  int write(const std::vector<unsigned char>& bytes, int timeout_ms) const {
    return stream.write(stream.context, bytes.data(), static_cast<int>(bytes.size()), timeout_ms);
  }
  int read(unsigned char* buffer, int capacity) const { return stream.read(stream.context, buffer, capacity); }
  std::vector<unsigned char> read_all() const {
    std::vector<unsigned char> got(64);
    const int n = read(got.data(), static_cast<int>(got.size()));
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
  }
  int wait(int timeout_ms) const { return stream.wait(stream.context, timeout_ms); }
  void wake() const { stream.wake(stream.context); }
  void close() const { stream.close(stream.context); }
  msr_stream stream;
};

milliseconds since(Clock::time_point start) { return std::chrono::duration_cast<milliseconds>(Clock::now() - start); }

// Bytes for the device's end.
std::optional<std::size_t> device_write(InProcessLink& link, std::vector<std::uint8_t> bytes) {
  return link.write(bytes);
}
std::vector<std::uint8_t> device_read(InProcessLink& link, std::size_t at_most = 64) {
  std::vector<std::uint8_t> got(at_most);
  got.resize(link.read(got));
  return got;
}

TEST(InProcessLink, CarriesBytesBothWaysInOrderAndReadsWithoutWaiting) {
  InProcessLink link;
  const Host host(link.host_stream());
  unsigned char none[4];
  EXPECT_EQ(host.read(none, sizeof none), 0);
  EXPECT_TRUE(device_read(link).empty());

  EXPECT_EQ(host.write({0x1B, 0x65, 0x00, 0xFF}, 0), 4);
  EXPECT_EQ(device_read(link, 3), (std::vector<std::uint8_t>{0x1B, 0x65, 0x00}));
  EXPECT_EQ(device_read(link), (std::vector<std::uint8_t>{0xFF}));

  EXPECT_EQ(device_write(link, {0x1B, 0x79, 0x1B}), 3u);
  unsigned char one[1];
  EXPECT_EQ(host.read(one, 1), 1);
  EXPECT_EQ(one[0], 0x1B);
  EXPECT_EQ(host.read_all(), (std::vector<unsigned char>{0x79, 0x1B}));
}

TEST(InProcessLink, AWakeBeforeAWaitEndsThatWaitAtOnceAndOnlyThatOne) {
  InProcessLink link;
  const Host host(link.host_stream());
  host.wake();
  host.wake();  // two wakes before a wait still end one wait
  auto start = Clock::now();
  EXPECT_EQ(host.wait(-1), 0);
  EXPECT_LT(since(start), scaled(milliseconds(200)));

  start = Clock::now();
  EXPECT_EQ(host.wait(60), 0);  // the time-out, not a wake left over
  EXPECT_GE(since(start), milliseconds(60));
}

TEST(InProcessLink, CloseDropsAWakeThatNoWaitUsed) {
  InProcessLink link;
  const Host host(link.host_stream());
  host.wake();
  host.close();
  const auto start = Clock::now();
  EXPECT_EQ(host.wait(60), 0);
  EXPECT_GE(since(start), milliseconds(60));
}

// A wait in progress, and what ends it from another thread 50 ms later.
struct WaitCase {
  const char* name;
  void (*end_it)(InProcessLink&, const Host&);
  int result;
  friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class WaitInProgress : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitInProgress, EndsWhenTheOtherSideActs) {
  InProcessLink link;
  const Host host(link.host_stream());
  const auto start = Clock::now();
  std::thread other([&] {
    std::this_thread::sleep_for(milliseconds(50));
    GetParam().end_it(link, host);
  });
  const int rc = host.wait(-1);
  const milliseconds took = since(start);
  other.join();
  EXPECT_EQ(rc, GetParam().result);
  EXPECT_GE(took, milliseconds(50));
  EXPECT_LT(took, scaled(milliseconds(1000)));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WaitInProgress,
    ::testing::Values(WaitCase{"ByteFromTheDevice",
                               [](InProcessLink& link, const Host&) { (void)device_write(link, {0x1B}); }, 1},
                      WaitCase{"Wake", [](InProcessLink&, const Host& host) { host.wake(); }, 0},
                      WaitCase{"HangUp", [](InProcessLink& link, const Host&) { link.hang_up(); }, -1}),
    [](const auto& named) { return std::string(named.param.name); });

TEST(InProcessLink, AFullQueueTimesOutAWriteUntilTheOtherSideReads) {
  InProcessLink link(8);
  const Host host(link.host_stream());
  // The host's side: what fits is taken, the rest waits for room.
  EXPECT_EQ(host.write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0), 8);
  auto start = Clock::now();
  EXPECT_EQ(host.write({9}, 60), 0);
  EXPECT_GE(since(start), milliseconds(60));

  std::future<int> blocked = std::async(std::launch::async, [&] { return host.write({9, 10}, -1); });
  EXPECT_EQ(blocked.wait_for(milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(device_read(link, 1), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(blocked.get(), 1);  // one byte of room, one byte taken
  EXPECT_EQ(device_read(link), (std::vector<std::uint8_t>{2, 3, 4, 5, 6, 7, 8, 9}));

  // The device's side: a full host queue takes nothing, and its wait for room
  // ends once the host reads.
  EXPECT_EQ(device_write(link, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 8u);
  EXPECT_EQ(device_write(link, {9}), 0u);
  std::thread reader([&] {
    std::this_thread::sleep_for(milliseconds(50));
    unsigned char one[1];
    (void)host.read(one, 1);
  });
  start = Clock::now();
  link.wait(Clock::now() + scaled(milliseconds(2000)), true);
  EXPECT_LT(since(start), scaled(milliseconds(1000)));
  reader.join();
  EXPECT_EQ(device_write(link, {9}), 1u);
}

TEST(InProcessLink, AHungUpLineFailsEveryHostCallForGood) {
  InProcessLink link(4);
  const Host host(link.host_stream());
  ASSERT_EQ(host.write({1, 2, 3, 4}, 0), 4);
  ASSERT_EQ(device_write(link, {0x1B, 0x79}), 2u);
  std::future<int> blocked = std::async(std::launch::async, [&] { return host.write({5}, -1); });
  EXPECT_EQ(blocked.wait_for(milliseconds(50)), std::future_status::timeout);
  link.hang_up();
  EXPECT_EQ(blocked.get(), -1);  // a write waiting for room ends too
  for (int round = 0; round < 2; ++round) {
    unsigned char buffer[4];
    EXPECT_EQ(host.read(buffer, sizeof buffer), -1);  // what was queued is lost
    EXPECT_EQ(host.write({1}, 0), -1);
    EXPECT_EQ(host.wait(0), -1);
    EXPECT_EQ(host.wait(-1), -1);
  }
  EXPECT_FALSE(device_write(link, {1}).has_value());
  EXPECT_TRUE(device_read(link).empty());
}

TEST(InProcessDevice, StoppedDeviceFailsItsStreamAndEndsAWaitInProgress) {
  emulator::Options options;
  options.swipe_after.reset();
  emulator::InProcessDevice device(options);
  const Host host(device.stream());
  ASSERT_EQ(host.write({0x1B, 0x65}, 1000), 2);  // a link test
  ASSERT_EQ(host.wait(static_cast<int>(scaled(milliseconds(2000)).count())), 1);
  EXPECT_EQ(host.read_all(), (std::vector<unsigned char>{0x1B, 0x79}));

  std::future<int> waiting = std::async(std::launch::async, [&] { return host.wait(-1); });
  EXPECT_EQ(waiting.wait_for(milliseconds(50)), std::future_status::timeout);
  device.stop();
  EXPECT_EQ(waiting.get(), -1);
  EXPECT_FALSE(device.serving());
  unsigned char buffer[4];
  EXPECT_EQ(host.read(buffer, sizeof buffer), -1);
  EXPECT_EQ(host.write({0x1B, 0x65}, 0), -1);
}

}  // namespace
}  // namespace tavex::test
