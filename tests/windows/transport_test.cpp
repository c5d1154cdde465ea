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
