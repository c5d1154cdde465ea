// SPDX-License-Identifier: MIT
// The handle API through the DLL under Wine: two devices on two COM ports at
// once (two virtual readers/encoders, COM6 and COM7, see wine-run), a card
// cycle on each from its own thread, and waits that end by time-out and by
// interrupt. Time bounds are loose: they tell a wait from no wait.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tavexmsr_device.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

constexpr int swipe_timeout_ms = 10000;  // the devices swipe 50 ms after arming

milliseconds time_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// A character card and a raw card written and read back on one device: empty
// when both read back exactly.
std::string card_cycle(msr_device* device, const std::string& name) {
  const std::string track1 = "CARD " + name;
  int rc = msr_write_card(device, swipe_timeout_ms, track1.c_str(), "12345", "678");
  if (rc != MSR_STATUS_OK) {
    return name + " write: " + msr_result_text(rc) + ", error " + std::to_string(msr_last_os_error(device));
  }
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  rc = msr_read_card(device, swipe_timeout_ms, t1, t2, t3);
  if (rc != MSR_STATUS_OK || track1 != t1 || std::string(t2) != "12345" || std::string(t3) != "678") {
    return name + " read: " + msr_result_text(rc) + " " + t1 + " " + t2 + " " + t3;
  }
  std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3> raw{};
  raw[0][0] = 3, raw[0][1] = 0x1B, raw[0][2] = 0x00, raw[0][3] = static_cast<unsigned char>(name[0]);
  raw[1][0] = 1, raw[1][1] = 0x3F;
  raw[2][0] = 1, raw[2][1] = 0x42;
  rc = msr_raw_write_card(device, swipe_timeout_ms, raw[0].data(), raw[1].data(), raw[2].data());
  if (rc != MSR_STATUS_OK) {
    return name + " raw write: " + msr_result_text(rc);
  }
  std::array<std::array<unsigned char, MSR_TRACK_BUFFER_SIZE>, 3> back{};
  rc = msr_raw_read_card(device, swipe_timeout_ms, back[0].data(), back[1].data(), back[2].data());
  if (rc != MSR_STATUS_OK || back[0][0] != 3 || back[0][3] != raw[0][3] || back[1][0] != 1 || back[1][1] != 0x3F ||
      back[2][0] != 1 || back[2][1] != 0x42) {
    std::string got;
    for (const auto& track : back) {
      got += " [";
      for (int i = 0; i <= track[0]; ++i) {
        got += " " + std::to_string(track[static_cast<std::size_t>(i)]);
      }
      got += " ]";
    }
    return name + " raw read: " + msr_result_text(rc) + got;
  }
  return "";
}

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(msr_open("COM6", 9600, &first), MSR_SUCCESS) << "the virtual reader/encoder on COM6";
    ASSERT_EQ(msr_open("COM7", 9600, &second), MSR_SUCCESS) << "the virtual reader/encoder on COM7";
  }
  void TearDown() override {
    msr_close(first);
    msr_close(second);
  }
  msr_device* first = nullptr;
  msr_device* second = nullptr;
};

TEST_F(TwoDevices, EachCyclesACardFromItsOwnThread) {
  std::string fault_first, fault_second;
  std::thread a([&] { fault_first = card_cycle(first, "A"); });
  std::thread b([&] { fault_second = card_cycle(second, "B"); });
  a.join();
  b.join();
  EXPECT_EQ(fault_first, "");
  EXPECT_EQ(fault_second, "");
}

TEST_F(TwoDevices, AWaitEndsByItsTimeOutOrByAnInterruptFromAnotherThread) {
  int rc = 1;
  auto took = time_of([&] { rc = msr_wait_answer(first, 300); });
  EXPECT_EQ(rc, MSR_NO_DATA);
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(5000));

  std::thread interrupter([&] {
    std::this_thread::sleep_for(milliseconds(150));
    msr_interrupt(first);
  });
  took = time_of([&] { rc = msr_wait_answer(first, -1); });
  interrupter.join();
  EXPECT_EQ(rc, MSR_INTERRUPTED);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(5000));

  msr_interrupt(second);
  took = time_of([&] { rc = msr_wait_answer(second, -1); });
  EXPECT_EQ(rc, MSR_INTERRUPTED) << "an interrupt before the wait";
  EXPECT_LT(took, milliseconds(1000));
  EXPECT_EQ(msr_wait_answer(second, 0), MSR_NO_DATA) << "the interrupt was used up";

  EXPECT_EQ(msr_comm_test(first), MSR_CMD_OK) << "the device works after the waits";
  EXPECT_EQ(msr_comm_test(second), MSR_CMD_OK);
}

// A failed open makes no device, leaves the port free, and leaves its cause
// as the thread's last error (what the tool words for its users).
TEST(DeviceOpen, APortThatCannotBeConfiguredMakesNoDeviceAndStaysFree) {
  struct Case {
    const char* what;
    const char* port;
    int baud;
    DWORD cause;
  };
  const Case cases[] = {
      {"no such port", "COM77", 9600, ERROR_FILE_NOT_FOUND},
      // COM9 is /dev/null: it opens, and Wine's GetCommState refuses it.
      {"not a serial port", "COM9", 9600, ERROR_INVALID_HANDLE},
      {"rate 0", "COM6", 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    msr_device* device = nullptr;
    SetLastError(0);
    EXPECT_EQ(msr_open(c.port, c.baud, &device), MSR_LINK_ERROR) << c.what;
    const DWORD cause = GetLastError();
    EXPECT_EQ(cause, c.cause) << c.what;
    EXPECT_EQ(device, nullptr) << c.what;
    SetLastError(0);
    EXPECT_EQ(MSR_InitComm(c.port, c.baud), MSR_LINK_ERROR) << c.what;
    EXPECT_EQ(GetLastError(), cause) << c.what << " (MSR_InitComm)";
    MSR_ExitComm();
  }
  msr_device* device = nullptr;
  ASSERT_EQ(msr_open("COM6", 9600, &device), MSR_SUCCESS) << "the port that failed to configure is free";
  msr_close(device);
}

}  // namespace
}  // namespace tavex::test
