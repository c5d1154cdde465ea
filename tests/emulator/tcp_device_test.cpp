// SPDX-License-Identifier: MIT
// The device on its TCP link, driven by a raw socket client: the address
// forms, frames and replies, one client at a time, a host that reconnects at
// once, a disconnect that leaves an armed operation armed, and the end of
// serving. The same source runs under Wine on Winsock (tests/windows).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "listen_address.h"
#include "raw_tcp_client.h"
#include "tcp_device.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using emulator::Armed;
using emulator::TcpDevice;
using std::chrono::milliseconds;

const Bytes link_test = {0x1B, 0x65};
const Bytes link_test_reply = {0x1B, 0x79};

milliseconds reply_within() { return scaled(milliseconds(2000)); }

TEST(ListenAddress, TakesEachFormAndRefusesWhatIsNoAddress) {
  struct Case {
    const char* text;
    const char* host;  // null: refused
    const char* port;
  };
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1", "0"},     {"localhost:8023", "localhost", "8023"},
      {"[::1]:65535", "::1", "65535"},       {":4000", "127.0.0.1", "4000"},
      {"4000", "127.0.0.1", "4000"},         {"0.0.0.0:7", "0.0.0.0", "7"},
      {"127.0.0.1:65536", nullptr, nullptr}, {"127.0.0.1:", nullptr, nullptr},
      {"127.0.0.1:-1", nullptr, nullptr},    {"127.0.0.1", nullptr, nullptr},
      {"::1:4000", nullptr, nullptr},        {"[::1]4000", nullptr, nullptr},
      {"[]:4000", nullptr, nullptr},         {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.host == nullptr) {
      EXPECT_THROW(emulator::parse_listen_address(c.text), std::invalid_argument);
      continue;
    }
    const emulator::ListenAddress address = emulator::parse_listen_address(c.text);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
  EXPECT_EQ(emulator::tcp_url("127.0.0.1", 5000), "tcp://127.0.0.1:5000");
  EXPECT_EQ(emulator::tcp_url("::1", 5000), "tcp://[::1]:5000");
}

TEST(ListenAddress, SaysWhatIsWrong) {
  try {
    emulator::parse_listen_address("::1:4000");
    FAIL() << "an IPv6 address without brackets was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("brackets"), std::string::npos) << e.what();
  }
  try {
    emulator::parse_listen_address("host:http");
    FAIL() << "a service name was taken as a port";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("0 to 65535"), std::string::npos) << e.what();
  }
}

class TcpDeviceTest : public ::testing::Test {
 protected:
  static emulator::Options swipe_on_call() {
    emulator::Options options;
    options.swipe_after.reset();
    return options;
  }
};

TEST_F(TcpDeviceTest, ListensOnLoopbackAndAnswersFrames) {
  TcpDevice device("127.0.0.1:0", swipe_on_call());
  ASSERT_EQ(device.url().rfind("tcp://127.0.0.1:", 0), 0u) << device.url();
  EXPECT_NE(device.url(), "tcp://127.0.0.1:0");
  RawTcpClient client(device.url());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(link_test));
  EXPECT_EQ(hex(client.receive(2, reply_within())), hex(link_test_reply));
  ASSERT_TRUE(client.send({0x1B, 0x76}));  // firmware
  EXPECT_EQ(hex(client.receive(9, reply_within())), hex(Bytes{0x1B} + bytes_of_text("TVX 1.00")));
}

TEST_F(TcpDeviceTest, ServesIpv6Loopback) {
  std::optional<TcpDevice> device;
  try {
    device.emplace("[::1]:0", swipe_on_call());
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  ASSERT_EQ(device->url().rfind("tcp://[::1]:", 0), 0u) << device->url();
  RawTcpClient client(device->url());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(link_test));
  EXPECT_EQ(hex(client.receive(2, reply_within())), hex(link_test_reply));
}

TEST_F(TcpDeviceTest, RefusesASecondClientWhileOneIsConnected) {
  std::ostringstream notes;
  emulator::Options options = swipe_on_call();
  options.trace = true;
  options.trace_stream = &notes;
  TcpDevice device("127.0.0.1:0", options);
  RawTcpClient first(device.url());
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.send(link_test));
  ASSERT_EQ(hex(first.receive(2, reply_within())), hex(link_test_reply));

  RawTcpClient second(device.url());
  ASSERT_TRUE(second.connected());  // the system completes the handshake; the device then closes it
  EXPECT_TRUE(second.ends_within(reply_within()));
  // The first is served as before.
  ASSERT_TRUE(first.send(link_test));
  EXPECT_EQ(hex(first.receive(2, reply_within())), hex(link_test_reply));
  device.stop();
  EXPECT_NE(notes.str().find("one client at a time"), std::string::npos) << notes.str();
}

TEST_F(TcpDeviceTest, TakesAHostThatClosesAndConnectsAgainAtOnce) {
  TcpDevice device("127.0.0.1:0", swipe_on_call());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    RawTcpClient client(device.url());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(link_test));
    ASSERT_EQ(hex(client.receive(2, reply_within())), hex(link_test_reply));
  }
}

TEST_F(TcpDeviceTest, ADisconnectLeavesAnArmedOperationArmed) {
  TcpDevice device("127.0.0.1:0", swipe_on_call());
  {
    RawTcpClient client(device.url());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send({0x1B, 0x72}));  // read: armed until the swipe
    ASSERT_TRUE(device.wait_until_armed(reply_within()));
  }
  std::this_thread::sleep_for(milliseconds(100));  // the device sees the client go
  EXPECT_EQ(device.state().armed, Armed::read);
  // The next host finds the read still armed, and gets its answer at the swipe.
  RawTcpClient next(device.url());
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(next.send(link_test));  // its ESC ends the armed read, as on a serial line
  ASSERT_EQ(hex(next.receive(2, reply_within())), hex(link_test_reply));
  EXPECT_EQ(device.state().armed, Armed::nothing);
  ASSERT_TRUE(next.send({0x1B, 0x72}));
  ASSERT_TRUE(device.wait_until_armed(reply_within()));
  device.swipe();
  EXPECT_EQ(hex(next.receive(12, reply_within())), "1B 73 1B 01 1B 02 1B 03 3F 1C 1B 30");
}

TEST_F(TcpDeviceTest, AnAnswerWithNobodyConnectedIsLost) {
  TcpDevice device("127.0.0.1:0", swipe_on_call());
  {
    RawTcpClient client(device.url());
    ASSERT_TRUE(client.send({0x1B, 0x72}));
    ASSERT_TRUE(device.wait_until_armed(reply_within()));
  }
  std::this_thread::sleep_for(milliseconds(100));
  device.swipe();  // answered to nobody
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(device.state().armed, Armed::nothing);
  RawTcpClient next(device.url());
  ASSERT_TRUE(next.send(link_test));
  EXPECT_EQ(hex(next.receive(2, reply_within())), hex(link_test_reply));  // nothing of the old answer
  EXPECT_TRUE(device.serving());
}

TEST_F(TcpDeviceTest, RefusesAPortInUseNamingTheAddress) {
  TcpDevice first("127.0.0.1:0", swipe_on_call());
  const std::string port = url_parts(first.url()).port;
  try {
    TcpDevice second("127.0.0.1:" + port, swipe_on_call());
    FAIL() << "a second listener took port " << port;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + port), std::string::npos) << e.what();
  }
}

TEST_F(TcpDeviceTest, StoppingClosesTheClientAndTheListener) {
  auto device = std::make_unique<TcpDevice>("127.0.0.1:0", swipe_on_call());
  const std::string url = device->url();
  RawTcpClient client(url);
  ASSERT_TRUE(client.send(link_test));
  ASSERT_EQ(hex(client.receive(2, reply_within())), hex(link_test_reply));
  device->stop();
  EXPECT_TRUE(client.ends_within(reply_within()));
  EXPECT_FALSE(device->serving());
  device.reset();
  EXPECT_FALSE(RawTcpClient(url).connected());
}

TEST_F(TcpDeviceTest, TheDropFaultEndsTheConnectionForGood) {
  emulator::Options options = swipe_on_call();
  options.fault = emulator::Fault::line_drop;
  TcpDevice device("127.0.0.1:0", options);
  RawTcpClient client(device.url());
  ASSERT_TRUE(client.send(link_test));
  EXPECT_TRUE(client.ends_within(reply_within()));
  EXPECT_FALSE(RawTcpClient(device.url()).connected());
}

}  // namespace
}  // namespace tavex::test
