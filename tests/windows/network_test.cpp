// SPDX-License-Identifier: MIT
// The Winsock transport of tcp:// and rfc2217:// ports, under Wine, against
// a native loopback peer (network_peer.py, whose port is in
// TAVEX_NETWORK_PEER_PORT): a link test on both schemes, a connection closed
// or reset, a receive that times out, an interrupt that ends a wait, and the
// causes that a failed open leaves in the last error.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "case_name.h"
#include "tavexmsr_device.h"
#include "time_scale.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

std::string peer_url(const char* scheme) {
  const char* port = std::getenv("TAVEX_NETWORK_PEER_PORT");
  return std::string(scheme) + "://127.0.0.1:" + (port != nullptr ? port : "0");
}

milliseconds time_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

class WindowsNetwork : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::getenv("TAVEX_NETWORK_PEER_PORT") == nullptr) GTEST_SKIP() << "no network peer (run_with_network_peer.sh)";
    ASSERT_EQ(msr_open(peer_url(GetParam()).c_str(), 9600, &device), MSR_SUCCESS) << "error " << GetLastError();
  }
  void TearDown() override { msr_close(device); }
  msr_device* device = nullptr;
};

TEST_P(WindowsNetwork, ALinkTestRoundTrips) {
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  EXPECT_EQ(msr_last_os_error(device), 0);
}

TEST_P(WindowsNetwork, AClosedConnectionFailsAtOnce) {
  char model = 0;
  int rc = 0;
  const auto took = time_of([&] { rc = msr_get_device_model(device, &model); });  // the peer closes
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(device), WSAECONNRESET);
  EXPECT_LT(took, scaled(milliseconds(500)));
}

TEST_P(WindowsNetwork, AResetConnectionFailsAtOnce) {
  char version[MSR_FIRMWARE_BUFFER_SIZE] = {};
  int rc = 0;
  const auto took = time_of([&] { rc = msr_get_firmware_version(device, version); });  // the peer resets
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_NE(msr_last_os_error(device), 0);
  EXPECT_LT(took, scaled(milliseconds(500)));
}

TEST_P(WindowsNetwork, NoAnswerEndsAtTheReceiveTimeOut) {
  int rc = 0;
  const auto took = time_of([&] { rc = msr_ram_test(device); });  // the peer stays silent
  EXPECT_EQ(rc, MSR_LINK_ERROR);
  EXPECT_EQ(msr_last_os_error(device), static_cast<int>(ERROR_TIMEOUT));
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, scaled(milliseconds(3000)));
}

TEST_P(WindowsNetwork, AnInterruptEndsAWaitForASwipe) {
  std::thread interrupter([&] {
    std::this_thread::sleep_for(milliseconds(200));
    msr_interrupt(device);
  });
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  int rc = 0;
  const auto took = time_of([&] { rc = msr_read_card(device, 10000, t1, t2, t3); });
  interrupter.join();
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_GE(took, milliseconds(190));
  EXPECT_LT(took, scaled(milliseconds(1500)));
}

INSTANTIATE_TEST_SUITE_P(Schemes, WindowsNetwork, ::testing::Values("tcp", "rfc2217"),
                         [](const ::testing::TestParamInfo<const char*>& scheme) { return std::string(scheme.param); });

struct OpenCase {
  const char* name;
  const char* url;
  DWORD error;
  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsNetworkOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(WindowsNetworkOpen, LeavesItsCauseInTheLastError) {
  msr_device* device = nullptr;
  SetLastError(0);
  EXPECT_EQ(msr_open(GetParam().url, 9600, &device), MSR_LINK_ERROR);
  EXPECT_EQ(GetLastError(), GetParam().error);
  EXPECT_EQ(device, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Causes, WindowsNetworkOpen,
                         ::testing::Values(OpenCase{"NoPort", "tcp://127.0.0.1", static_cast<DWORD>(WSAEDESTADDRREQ)},
                                           OpenCase{"NameNotFound", "tcp://no-such-host.invalid:4000",
                                                    static_cast<DWORD>(WSAHOST_NOT_FOUND)},
                                           OpenCase{"Refused", "tcp://127.0.0.1:1",
                                                    static_cast<DWORD>(WSAECONNREFUSED)}),
                         CaseName());

}  // namespace
}  // namespace tavex::test
