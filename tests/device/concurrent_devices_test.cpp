// SPDX-License-Identifier: MIT
// Several devices at once: two virtual readers/encoders driven from two
// threads through the one-call card operations, every card read back exactly;
// and a device unplugged while another keeps working.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "device_calls.h"
#include "emulated_device.h"

namespace tavex::test {
namespace {

constexpr int cycles = 200;

// The virtual device swipes as soon as an operation is armed, so that the
// cycles measure the library and the line rather than a swipe delay.
emulator::Options swipe_at_once() {
  emulator::Options options;
  options.swipe_after = std::chrono::milliseconds(0);
  return options;
}

// Cycles of a character card and a raw card, each different, on one device;
// the faults found, one a line.
std::string run_cycles(msr_device* device, char name) {
  std::string faults;
  for (int i = 0; i < cycles && faults.size() < 2000; ++i) {
    const std::string n = std::to_string(i);
    const std::array<std::string, 3> tracks = {std::string("CARD ") + name + " " + n, n + "0042", "99" + n};
    if (const std::string fault = character_cycle(device, tracks); !fault.empty()) {
      faults += std::string(1, name) + " cycle " + n + ": " + fault + "\n";
    }
    const auto b = static_cast<unsigned char>(i);
    const std::array<std::vector<unsigned char>, 3> records = {
        std::vector<unsigned char>{0x00, 0x1B, 0x3F, b, static_cast<unsigned char>(name)},
        std::vector<unsigned char>{b, 0x1C, 0xFF}, std::vector<unsigned char>{static_cast<unsigned char>(b | 1)}};
    if (const std::string fault = raw_cycle(device, records); !fault.empty()) {
      faults += std::string(1, name) + " raw cycle " + n + ": " + fault + "\n";
    }
  }
  return faults;
}

TEST(ConcurrentDevices, TwoDevicesOnTwoThreadsReadBackEveryCard) {
  EmulatedDevice a(swipe_at_once());
  EmulatedDevice b(swipe_at_once());
  ASSERT_TRUE(a.ok() && b.ok());
  std::string faults_a, faults_b;
  std::thread thread_a([&] { faults_a = run_cycles(a.device, 'A'); });
  std::thread thread_b([&] { faults_b = run_cycles(b.device, 'B'); });
  thread_a.join();
  thread_b.join();
  EXPECT_EQ(faults_a, "");
  EXPECT_EQ(faults_b, "");
}

TEST(ConcurrentDevices, AfterAnUnplugEveryCallIsALinkErrorWhileAnotherDeviceWorks) {
  EmulatedDevice gone(swipe_at_once());
  EmulatedDevice kept(swipe_at_once());
  ASSERT_TRUE(gone.ok() && kept.ok());
  ASSERT_EQ(msr_comm_test(gone.device), MSR_CMD_OK);
  gone.emulator.reset();  // the virtual device stops and its pty goes away
  for (const Call& c : every_device_function()) {
    EXPECT_EQ(c.call(gone.device), MSR_LINK_ERROR) << c.name;
    EXPECT_EQ(msr_comm_test(kept.device), MSR_CMD_OK) << "after " << c.name;
  }
  EXPECT_NE(msr_last_os_error(gone.device), 0);
  EXPECT_EQ(msr_last_os_error(kept.device), 0);
  EXPECT_EQ(character_cycle(kept.device, {"KEPT", "123", "456"}), "");
}

}  // namespace
}  // namespace tavex::test
