// SPDX-License-Identifier: MIT
// The tcp:// transport against a loopback socket that the test plays: a
// command's round trip and the input its send discards, the receive
// time-outs measured by the library, a connection closed or reset (a link
// failure at once, never a hang), an interrupt that ends a wait, the connect
// time-out, and the causes that a failed open leaves in errno. Time bounds
// tell a wait from no wait, and one time-out from a longer one.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "loopback_peer.h"
#include "tavexmsr.h"
#include "tavexmsr_device.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

const Bytes link_test = {0x1B, 0x65};
const Bytes link_test_answer = {0x1B, 0x79};
const Bytes read_frame = {0x1B, 0x72};
const Bytes cancel_frame = {0x1B, 0x61};

milliseconds time_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

class NetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(msr_open(peer.url().c_str(), 9600, &device), MSR_SUCCESS) << "errno " << errno;
    ASSERT_TRUE(peer.accept());
  }
  void TearDown() override { msr_close(device); }

  // Plays the device's side of the next exchange on another thread.
  void answer(Bytes expected, Bytes reply, milliseconds after = milliseconds(0)) {
    peer_thread = std::thread([=, this] {
      EXPECT_EQ(peer.read(expected.size()), expected);
      std::this_thread::sleep_for(after);
      if (!reply.empty()) peer.write(reply);
    });
  }
  void finish_peer() {
    if (peer_thread.joinable()) peer_thread.join();
  }

  LoopbackPeer peer;
  msr_device* device = nullptr;
  std::thread peer_thread;
};

TEST_F(NetworkPort, ACommandRoundTripsAndItsSendDropsWhatArrivedBefore) {
  peer.write({0x1B, 0x78});  // a stale reply that would fail the link test
  std::this_thread::sleep_for(milliseconds(50));
  answer(link_test, link_test_answer);
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  finish_peer();
  answer(link_test, link_test_answer);
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  finish_peer();
  EXPECT_EQ(msr_last_os_error(device), 0);
}

// A receive ends 100 ms after the last byte once one has come, else at its
// total time-out (1000 ms + 1 ms a byte), as on a serial port.
struct ReceiveCase {
  const char* name;
  Bytes answer;
  milliseconds at_least, below;
  friend void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }
};

class NetworkReceive : public NetworkPort, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(NetworkReceive, EndsAtItsTimeOut) {
  answer(link_test, GetParam().answer);
  int rc = 0;
  const auto took = time_of([&] { rc = msr_comm_test(device); });
  finish_peer();
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(device), ETIMEDOUT);
  EXPECT_GE(took, GetParam().at_least);
  EXPECT_LT(took, GetParam().below);
}

INSTANTIATE_TEST_SUITE_P(Tcp, NetworkReceive,
                         ::testing::Values(ReceiveCase{"AnswerStopsAfterAByte",
                                                       {0x1B},
                                                       milliseconds(90),
                                                       scaled_below(milliseconds(600), milliseconds(1000))},
                                           ReceiveCase{"NoAnswer", {}, milliseconds(1000), scaled(milliseconds(3000))}),
                         CaseName());

// The server going away fails the operation at once with the system's
// error, whether it closes the connection or resets it, in a command's
// receive, a wait for a swipe, or a poll.
struct GoneCase {
  const char* name;
  bool reset;
  friend void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }
};

class NetworkGone : public NetworkPort, public ::testing::WithParamInterface<GoneCase> {
 protected:
  void go_away() { GetParam().reset ? peer.reset() : peer.close(); }
};

TEST_P(NetworkGone, FailsACommandAtOnce) {
  peer_thread = std::thread([&] {
    EXPECT_EQ(peer.read(2), link_test);
    go_away();
  });
  int rc = 0;
  const auto took = time_of([&] { rc = msr_comm_test(device); });
  finish_peer();
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(device), ECONNRESET);
  EXPECT_LT(took, scaled(milliseconds(500)));
  EXPECT_EQ(msr_comm_test(device), MSR_LINK_ERROR);
}

TEST_P(NetworkGone, EndsAWaitForASwipeAndThePollsAfterIt) {
  peer_thread = std::thread([&] {
    EXPECT_EQ(peer.read(2), read_frame);
    std::this_thread::sleep_for(milliseconds(100));
    go_away();
  });
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int rc = 0;
  const auto took = time_of([&] { rc = msr_read_card(device, 10000, t1, t2, t3); });
  finish_peer();
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_LT(took, scaled(milliseconds(1500)));
  EXPECT_EQ(msr_get_track_data(device, t1, t2, t3), MSR_LINK_ERROR) << "a poll sees the connection gone";
}

INSTANTIATE_TEST_SUITE_P(Tcp, NetworkGone, ::testing::Values(GoneCase{"Closed", false}, GoneCase{"Reset", true}),
                         CaseName());

TEST_F(NetworkPort, AnInterruptEndsAWaitAndTheCancelGoesOut) {
  peer_thread = std::thread([&] {
    EXPECT_EQ(peer.read(2), read_frame);
    EXPECT_EQ(peer.read(2), cancel_frame);
  });
  std::thread interrupter([&] {
    std::this_thread::sleep_for(milliseconds(200));
    msr_interrupt(device);
  });
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int rc = 0;
  const auto took = time_of([&] { rc = msr_read_card(device, 10000, t1, t2, t3); });
  interrupter.join();
  finish_peer();
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_GE(took, milliseconds(190));
  EXPECT_LT(took, scaled(milliseconds(1500)));
}

TEST(NetworkNames, ResolveAndIpv6LiteralsInBracketsConnect) {
  LoopbackPeer v4;
  msr_device* device = nullptr;
  ASSERT_EQ(msr_open(v4.url("tcp", "localhost").c_str(), 9600, &device), MSR_SUCCESS) << "errno " << errno;
  EXPECT_TRUE(v4.accept());
  msr_close(device);
  std::unique_ptr<LoopbackPeer> v6;
  try {
    v6 = std::make_unique<LoopbackPeer>(true);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  ASSERT_EQ(msr_open(v6->url("tcp", "[::1]").c_str(), 9600, &device), MSR_SUCCESS) << "errno " << errno;
  EXPECT_TRUE(v6->accept());
  msr_close(device);
}

TEST(NetworkNames, TheFlatApiOpensOneToo) {
  LoopbackPeer peer;
  ASSERT_EQ(MSR_InitComm(peer.url().c_str(), 9600), MSR_SUCCESS);
  ASSERT_TRUE(peer.accept());
  std::thread device([&] {
    EXPECT_EQ(peer.read(2), link_test);
    peer.write(link_test_answer);
  });
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  device.join();
  EXPECT_EQ(MSR_ExitComm(), MSR_SUCCESS);
}

// What a failed open leaves in errno: the cause, in the words a user needs.
struct OpenCase {
  const char* name;
  std::string url;
  int baud;
  int error;
  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class NetworkOpenFailure : public ::testing::TestWithParam<OpenCase> {};

TEST_P(NetworkOpenFailure, LeavesItsCause) {
  msr_device* device = nullptr;
  errno = 0;
  EXPECT_EQ(msr_open(GetParam().url.c_str(), GetParam().baud, &device), MSR_LINK_ERROR);
  EXPECT_EQ(errno, GetParam().error);
  EXPECT_EQ(device, nullptr);
}

// A port that nothing listens on: one that was free a moment ago.
std::string refused_url() {
  LoopbackPeer gone;
  return gone.url();
}

INSTANTIATE_TEST_SUITE_P(Tcp, NetworkOpenFailure,
                         ::testing::Values(OpenCase{"NoPort", "tcp://127.0.0.1", 9600, EDESTADDRREQ},
                                           OpenCase{"EmptyPort", "tcp://127.0.0.1:", 9600, EDESTADDRREQ},
                                           OpenCase{"NoHost", "tcp://:4000", 9600, EDESTADDRREQ},
                                           OpenCase{"PortZero", "tcp://127.0.0.1:0", 9600, EDESTADDRREQ},
                                           OpenCase{"PortTooLarge", "tcp://127.0.0.1:65536", 9600, EDESTADDRREQ},
                                           OpenCase{"PortNotANumber", "tcp://127.0.0.1:4x", 9600, EDESTADDRREQ},
                                           OpenCase{"Ipv6WithoutBrackets", "tcp://::1:4000", 9600, EDESTADDRREQ},
                                           OpenCase{"UnclosedBracket", "rfc2217://[::1:4000", 9600, EDESTADDRREQ},
                                           OpenCase{"APath", "tcp://host/x:4000", 9600, EDESTADDRREQ},
                                           OpenCase{"NameNotFound", "tcp://no-such-host.invalid:4000", 9600, ENOENT},
                                           OpenCase{"Refused", refused_url(), 9600, ECONNREFUSED},
                                           OpenCase{"NoRate", "tcp://127.0.0.1:4000", 0, EINVAL}),
                         CaseName());

// rfc2217://: the client's requests, the line's settings once the server
// agreed to COM-PORT-CONTROL, and what the server's answers make of the open.
const Bytes opening = {0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x2C};
const Bytes line_at_9600 = {0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0,  // 9600 bit/s
                            0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0,                    // 8 data bits
                            0xFF, 0xFA, 0x2C, 0x03, 0x01, 0xFF, 0xF0,                    // no parity
                            0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0,                    // 1 stop bit
                            0xFF, 0xFA, 0x2C, 0x05, 0x01, 0xFF, 0xF0};                   // no flow control
const Bytes agreed = {0xFF, 0xFD, 0x2C};

Bytes rate_answer(std::uint32_t rate) {
  return {0xFF,
          0xFA,
          0x2C,
          0x65,
          static_cast<std::uint8_t>(rate >> 24),
          static_cast<std::uint8_t>(rate >> 16),
          static_cast<std::uint8_t>(rate >> 8),
          static_cast<std::uint8_t>(rate),
          0xFF,
          0xF0};
}

struct NegotiationCase {
  const char* name;
  Bytes first_answer;  // to the opening requests
  std::uint32_t rate;  // answered to SET-BAUDRATE (0: the server goes quiet)
  int result, error;
  friend void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }
};

class Rfc2217Open : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Rfc2217Open, TakesTheServersAnswer) {
  const NegotiationCase& c = GetParam();
  LoopbackPeer peer;
  std::thread server([&] {
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(opening.size()), opening);
    if (c.first_answer.empty()) return;
    peer.write(c.first_answer);
    if (c.first_answer != agreed) return;
    EXPECT_EQ(peer.read(line_at_9600.size()), line_at_9600);
    if (c.rate != 0) peer.write(rate_answer(c.rate));
  });
  msr_device* device = nullptr;
  errno = 0;
  int rc = 0;
  const auto took = time_of([&] { rc = msr_open(peer.url("rfc2217").c_str(), 9600, &device); });
  const int error = errno;
  server.join();
  EXPECT_EQ(rc, c.result);
  if (rc != MSR_SUCCESS) {
    EXPECT_EQ(error, c.error);
  }
  if (c.error == ETIMEDOUT) {
    EXPECT_GE(took, milliseconds(1990));
  }
  EXPECT_LT(took, scaled(milliseconds(4000)));
  msr_close(device);
}

INSTANTIATE_TEST_SUITE_P(Rfc2217, Rfc2217Open,
                         ::testing::Values(NegotiationCase{"RateAnswered", agreed, 9600, MSR_SUCCESS, 0},
                                           NegotiationCase{"RateWithin2Percent", agreed, 9790, MSR_SUCCESS, 0},
                                           NegotiationCase{"AnotherRate", agreed, 9800, MSR_LINK_ERROR, EINVAL},
                                           NegotiationCase{
                                               "OptionRefused", {0xFF, 0xFE, 0x2C}, 0, MSR_LINK_ERROR, EINVAL},
                                           NegotiationCase{"NoAnswerToTheOption", {}, 0, MSR_LINK_ERROR, ETIMEDOUT},
                                           NegotiationCase{"NoAnswerToTheRate", agreed, 0, MSR_LINK_ERROR, ETIMEDOUT}),
                         CaseName());

// Once open, each frame goes out behind a request to drop what the server
// holds of the device's bytes, 0xFF doubled; the server's own requests in
// the reply never reach the parser and are answered.
TEST(Rfc2217Port, FramesGoOutEscapedAndRepliesComeInFiltered) {
  LoopbackPeer peer;
  std::thread server([&] {
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(opening.size()), opening);
    peer.write(agreed);
    EXPECT_EQ(peer.read(line_at_9600.size()), line_at_9600);
    peer.write(rate_answer(9600));
    const Bytes purge_and_frame = {0xFF, 0xFA, 0x2C, 0x0C, 0x01, 0xFF, 0xF0, 0x1B, 0x65};
    EXPECT_EQ(peer.read(purge_and_frame.size()), purge_and_frame);
    peer.write({0xFF, 0xFB, 0x01, 0x1B, 0xFF, 0xFA, 0x2C, 0x70, 0x01, 0xFF, 0xF0, 0x79});
    EXPECT_EQ(peer.read(3), (Bytes{0xFF, 0xFE, 0x01})) << "the offer to echo is declined";
    // The raw write's frame: ESC w ESC s, then track 1 holding FF twice.
    EXPECT_EQ(peer.read(18), (Bytes{0xFF, 0xFA, 0x2C, 0x0C, 0x01, 0xFF, 0xF0, 0x1B, 0x6E, 0x1B, 0x73, 0x1B, 0x01, 0x02,
                                    0xFF, 0xFF, 0xFF, 0xFF}));
  });
  msr_device* device = nullptr;
  ASSERT_EQ(msr_open(peer.url("rfc2217").c_str(), 9600, &device), MSR_SUCCESS) << "errno " << errno;
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  unsigned char t1[MSR_TRACK_BUFFER_SIZE] = {2, 0xFF, 0xFF};
  unsigned char empty[MSR_TRACK_BUFFER_SIZE] = {0};
  EXPECT_EQ(msr_raw_write(device, t1, empty, empty), MSR_CMD_OK);
  server.join();
  msr_close(device);
}

// A server whose backlog is full never completes the handshake: the connect
// gives up after its time-out, or at once on an interrupt.
TEST(NetworkConnect, GivesUpAfterItsTimeOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // Fill the backlog with connections nobody accepts.
  std::vector<msr_device*> held;
  msr_device* device = nullptr;
  int rc = MSR_SUCCESS;
  milliseconds took{};
  for (int i = 0; i < 8 && rc == MSR_SUCCESS; ++i) {
    took = time_of([&] { rc = msr_open(url.c_str(), 9600, &device); });
    if (rc == MSR_SUCCESS) held.push_back(device);
  }
  const int error = errno;
  for (msr_device* d : held) msr_close(d);
  ::close(listener);
  ASSERT_EQ(rc, MSR_LINK_ERROR) << "the backlog never filled";
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_GE(took, milliseconds(2900));
  EXPECT_LT(took, scaled(milliseconds(6000)));
}

}  // namespace
}  // namespace tavex::test
