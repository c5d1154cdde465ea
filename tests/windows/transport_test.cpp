// SPDX-License-Identifier: MIT
// The Win32 transport on its own, through a COM port under Wine: what the
// exports do not show by themselves (exact pending counts, the read time-out's
// growth with the count, a write that stalls, the record of a half-done open).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "link/transport.h"
#include "port_holder.h"
#include "scripted_peer.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

milliseconds time_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.available()) << peer.problem();
    ASSERT_TRUE(link::open(port, peer.path().c_str(), 9600));
  }
  void TearDown() override {
    link::close(port);
    EXPECT_EQ(peer.finish(), "");
  }
  ScriptedPeer peer;
  PortHolder holder;
  link::Port& port = holder.port;
};

TEST_F(Transport, PendingCountsTheBytesWaiting) {
  peer.start();
  EXPECT_EQ(link::pending(port), 0);
  peer.send_now(bytes_of_hex("1B 73 1B 01 41"));
  EXPECT_EQ(link::pending(port), 5);
  std::uint8_t buffer[8] = {};
  ASSERT_TRUE(link::receive(port, buffer, 2));
  EXPECT_EQ(link::pending(port), 3) << "a receive consumes exactly its count";
  ASSERT_TRUE(link::receive(port, buffer, 3));
  EXPECT_EQ(Bytes(buffer, buffer + 3), bytes_of_hex("1B 01 41"));
}

TEST_F(Transport, SendDiscardsStaleInputThenWritesTheFrame) {
  peer.expect(bytes_of_hex("1B 65 00 FF")).start();
  peer.send_now(bytes_of_hex("1B 30 1B 31"));
  ASSERT_EQ(link::pending(port), 4);
  EXPECT_TRUE(link::send(port, bytes_of_hex("1B 65 00 FF").data(), 4));
  EXPECT_EQ(link::pending(port), 0);
}

// A receive takes what is waiting in one read and holds what it did not
// need: the receives after it, a silence after what was held, a send.
TEST_F(Transport, HeldBytesThenSilenceEndTheReceiveWithinTheInterval) {
  peer.start();
  peer.send_now(bytes_of_hex("1B 73 1B"));
  ASSERT_EQ(link::pending(port), 3);
  std::uint8_t buffer[10] = {};
  ASSERT_TRUE(link::receive(port, buffer, 1));
  EXPECT_EQ(link::pending(port), 2) << "held, and counted";
  bool ok = true;
  const auto took = time_of([&] { ok = link::receive(port, buffer, sizeof buffer); });
  EXPECT_FALSE(ok);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, scaled_below(milliseconds(800), milliseconds(1010))) << "the interval, not the total time-out";
  EXPECT_EQ(Bytes(buffer, buffer + 2), bytes_of_hex("73 1B"));
}

TEST_F(Transport, HeldBytesAndBytesStillComingMakeOneReceive) {
  peer.send_now(bytes_of_hex("1B 73 1B"));
  ASSERT_EQ(link::pending(port), 3);
  std::uint8_t buffer[9] = {};
  ASSERT_TRUE(link::receive(port, buffer, 1));
  peer.send_slowly(bytes_of_text("ABCDEF") + bytes_of_hex("3F 1C"), milliseconds(40));
  peer.start();
  ASSERT_TRUE(link::receive(port, buffer, sizeof buffer - 1)) << "gaps within the interval";
  EXPECT_EQ(Bytes(buffer, buffer + 8), bytes_of_hex("73 1B") + bytes_of_text("ABCDEF"));
}

TEST_F(Transport, ASendDiscardsHeldBytesWithTheDriversInput) {
  peer.expect(bytes_of_hex("1B 65")).start();
  peer.send_now(bytes_of_hex("1B 73 1B 01 41 42"));
  ASSERT_EQ(link::pending(port), 6);
  std::uint8_t byte = 0;
  ASSERT_TRUE(link::receive(port, &byte, 1));
  peer.send_now(bytes_of_hex("43 44"));
  EXPECT_EQ(link::pending(port), 7);
  EXPECT_TRUE(link::send(port, bytes_of_hex("1B 65").data(), 2));
  EXPECT_EQ(link::pending(port), 0);
}

TEST_F(Transport, AHangUpIsSeenWhileBytesAreHeld) {
  peer.send_now(bytes_of_hex("1B 30 1B 31"));
  ASSERT_EQ(link::pending(port), 4);
  std::uint8_t buffer[4] = {};
  ASSERT_TRUE(link::receive(port, buffer, 1));
  peer.hang_up().start();
  ASSERT_EQ(peer.finish(), "");
  EXPECT_EQ(link::pending(port), -1);
  EXPECT_EQ(link::wait_readable(port, 1000), link::Wait::failed);
  bool ok = true;
  const auto took = time_of([&] { ok = link::receive(port, buffer, 4); });
  EXPECT_FALSE(ok);
  EXPECT_LT(took, scaled_below(milliseconds(800), milliseconds(1000))) << "a line that is gone is not waited for";
}

TEST_F(Transport, ReceiveTimeOutGrowsByOneMillisecondPerByte) {
  peer.start();
  std::uint8_t buffer[1000];
  bool ok = true;
  // 1000 ms + 1000 x 1 ms.
  const auto took = time_of([&] { ok = link::receive(port, buffer, sizeof buffer); });
  EXPECT_FALSE(ok);
  EXPECT_GE(took, milliseconds(1900));
  EXPECT_LT(took, scaled(milliseconds(5000)));
}

TEST_F(Transport, AWriteThatStallsFailsAtItsTimeOut) {
  peer.pause_host_output().start();
  std::this_thread::sleep_for(milliseconds(200));  // the XOFF arrives
  const Bytes frame(10, 0x41);
  bool ok = true;
  // 100 ms + 10 x 100 ms; nothing of the frame gets out.
  const auto took = time_of([&] { ok = link::send(port, frame.data(), frame.size()); });
  EXPECT_FALSE(ok);
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, scaled(milliseconds(4000)));
}

TEST_F(Transport, NullBuffersAreRefused) {
  peer.start();
  EXPECT_FALSE(link::send(port, nullptr, 2));
  EXPECT_FALSE(link::receive(port, nullptr, 2));
  EXPECT_TRUE(link::receive(port, nullptr, 0)) << "nothing to read";
}

TEST(TransportWithoutAPort, FailsEveryOperation) {
  PortHolder holder;
  link::Port& port = holder.port;
  link::close(port);
  const std::uint8_t frame[2] = {0x1B, 0x61};
  std::uint8_t buffer[2];
  EXPECT_FALSE(link::is_open(port));
  EXPECT_FALSE(link::send(port, frame, 2));
  EXPECT_FALSE(link::receive(port, buffer, 2));
  EXPECT_TRUE(link::receive(port, buffer, 0));
  EXPECT_EQ(link::pending(port), -1);
  EXPECT_FALSE(link::open(port, nullptr, 9600));
  EXPECT_FALSE(link::is_open(port));
}

TEST(TransportOpen, KeepsAPortWhoseConfigurationFailed) {
  PortHolder holder;
  link::Port& port = holder.port;
  // COM9 leads to /dev/null (see wine-run): it opens, and the serial calls fail.
  EXPECT_FALSE(link::open(port, "COM9", 9600));
  EXPECT_TRUE(link::is_open(port));
  EXPECT_EQ(link::pending(port), -1) << "the port's query fails";
  link::close(port);
  EXPECT_FALSE(link::is_open(port));
}

}  // namespace
}  // namespace tavex::test
