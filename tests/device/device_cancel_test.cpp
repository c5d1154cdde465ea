// SPDX-License-Identifier: MIT
// A card operation that ends without a swipe leaves the device unarmed: the
// virtual device's trace shows the cancel frame right after the arming frame,
// for a time-out and for an interrupt (a link test follows, so that the trace
// holds every frame the library sent before it is read).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_device.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

// The device never sees a swipe unless asked; its trace goes to trace.
emulator::Options never_swiped(std::ostringstream& trace) {
  emulator::Options options;
  options.swipe_after.reset();
  options.trace = true;
  options.trace_stream = &trace;
  return options;
}

// The host's frames in the trace, in order, as hex ("1B 72").
std::vector<std::string> host_frames(const std::string& trace) {
  std::vector<std::string> frames;
  std::istringstream lines(trace);
  const std::string mark = "host> ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(mark, 0) == 0) {
      frames.push_back(line.substr(mark.size(), line.find("  ", mark.size()) - mark.size()));
    }
  }
  return frames;
}

TEST(DeviceCancel, ATimeOutCancelsTheArmedRead) {
  std::ostringstream trace;
  EmulatedDevice d(never_swiped(trace));
  ASSERT_TRUE(d.ok());
  char t[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(msr_read_card(d.device, 200, t, t, t), MSR_NO_DATA);
  ASSERT_EQ(msr_comm_test(d.device), MSR_CMD_OK);
  d.emulator->stop();
  EXPECT_EQ(host_frames(trace.str()), (std::vector<std::string>{"1B 72", "1B 61", "1B 65"})) << trace.str();
}

TEST(DeviceCancel, AnInterruptCancelsTheArmedWrite) {
  std::ostringstream trace;
  EmulatedDevice d(never_swiped(trace));
  ASSERT_TRUE(d.ok());
  std::thread interrupter([&] {
    // Interrupt once the device has the operation armed.
    EXPECT_TRUE(d.emulator->wait_until_armed(milliseconds(5000)));
    msr_interrupt(d.device);
  });
  EXPECT_EQ(msr_write_card(d.device, -1, "NEVER", "1", "2"), MSR_INTERRUPTED);
  interrupter.join();
  ASSERT_EQ(msr_comm_test(d.device), MSR_CMD_OK);
  d.emulator->stop();
  const std::vector<std::string> frames = host_frames(trace.str());
  ASSERT_EQ(frames.size(), 3u) << trace.str();
  EXPECT_EQ(frames[0].substr(0, 5), "1B 77");
  EXPECT_EQ(frames[1], "1B 61");
  EXPECT_EQ(frames[2], "1B 65");
  EXPECT_TRUE(d.emulator->state().card[0].empty()) << "nothing was written";
}

}  // namespace
}  // namespace tavex::test
