// SPDX-License-Identifier: MIT
// Bad arguments to the handle API: a NULL device to every function, a NULL
// output or input where one is needed, a time-out below -1, and data too long
// for a frame. Each is MSR_PARAM_ERROR and sends nothing (the peer, given no
// script, reports any byte that arrives).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "device_calls.h"
#include "device_fixture.h"

namespace tavex::test {
namespace {

char text[MSR_TRACK_BUFFER_SIZE];
unsigned char raw[MSR_TRACK_BUFFER_SIZE];
int value;

TEST(DeviceArguments, ANullDeviceIsAParamErrorForEveryFunction) {
  for (const Call& c : every_device_function()) {
    EXPECT_EQ(c.call(nullptr), MSR_PARAM_ERROR) << c.name;
  }
  EXPECT_EQ(msr_last_os_error(nullptr), 0);
  msr_interrupt(nullptr);  // a no-op
}

// Calls that are refused on an open device, before anything is sent.
std::vector<Call> refused_calls() {
  const std::string too_long(MSR_MAX_WRITE_CHARACTERS + 1, 'A');
  static std::string long_track;
  long_track = too_long;
  static unsigned char full[MSR_TRACK_BUFFER_SIZE];
  full[0] = 255;
  for (int i = 1; i < MSR_TRACK_BUFFER_SIZE; ++i) {
    full[i] = 0x55;
  }
  return {
      {"check_leading_zero a", [](msr_device* d) { return msr_check_leading_zero(d, nullptr, &value); }},
      {"check_leading_zero b", [](msr_device* d) { return msr_check_leading_zero(d, &value, nullptr); }},
      {"get_co_status", [](msr_device* d) { return msr_get_co_status(d, nullptr); }},
      {"get_device_model", [](msr_device* d) { return msr_get_device_model(d, nullptr); }},
      {"get_firmware_version", [](msr_device* d) { return msr_get_firmware_version(d, nullptr); }},
      {"write", [](msr_device* d) { return msr_write(d, "", nullptr, ""); }},
      {"write too long", [](msr_device* d) { return msr_write(d, long_track.c_str(), "", ""); }},
      {"raw_write", [](msr_device* d) { return msr_raw_write(d, raw, raw, nullptr); }},
      {"raw_write too long", [](msr_device* d) { return msr_raw_write(d, full, full, raw); }},
      {"get_track_data", [](msr_device* d) { return msr_get_track_data(d, nullptr, text, text); }},
      {"get_raw_read_data", [](msr_device* d) { return msr_get_raw_read_data(d, raw, nullptr, raw); }},
      {"read_card track 1", [](msr_device* d) { return msr_read_card(d, 100, nullptr, text, text); }},
      {"read_card track 3", [](msr_device* d) { return msr_read_card(d, 100, text, text, nullptr); }},
      {"raw_read_card", [](msr_device* d) { return msr_raw_read_card(d, 100, raw, nullptr, raw); }},
      {"write_card", [](msr_device* d) { return msr_write_card(d, 100, nullptr, "", ""); }},
      {"write_card too long", [](msr_device* d) { return msr_write_card(d, 100, "", "", long_track.c_str()); }},
      {"raw_write_card", [](msr_device* d) { return msr_raw_write_card(d, 100, nullptr, raw, raw); }},
      {"raw_write_card too long", [](msr_device* d) { return msr_raw_write_card(d, 100, full, raw, full); }},
      {"wait_answer -2", [](msr_device* d) { return msr_wait_answer(d, -2); }},
      {"wait_answer INT_MIN", [](msr_device* d) { return msr_wait_answer(d, INT_MIN); }},
      {"read_card -2", [](msr_device* d) { return msr_read_card(d, -2, text, text, text); }},
      {"raw_read_card -2", [](msr_device* d) { return msr_raw_read_card(d, -2, raw, raw, raw); }},
      {"write_card -2", [](msr_device* d) { return msr_write_card(d, -2, "A", "", ""); }},
      {"raw_write_card -2", [](msr_device* d) { return msr_raw_write_card(d, -2, raw, raw, raw); }},
      {"erase_card -2", [](msr_device* d) { return msr_erase_card(d, -2, 7); }},
      {"erase_card INT_MIN", [](msr_device* d) { return msr_erase_card(d, INT_MIN, 7); }},
  };
}

using DeviceRefusal = DeviceTest;

TEST_F(DeviceRefusal, BadArgumentsAreParamErrorsAndSendNothing) {
  peer.start();
  for (const Call& c : refused_calls()) {
    EXPECT_EQ(c.call(device), MSR_PARAM_ERROR) << c.name;
  }
}

}  // namespace
}  // namespace tavex::test
