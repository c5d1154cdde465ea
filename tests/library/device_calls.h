// SPDX-License-Identifier: MIT
// Every function of the handle API as a table, for tests that call them all.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tavexmsr_device.h"

namespace tavex::test {

struct Call {
  std::string name;
  std::function<int(msr_device*)> call;
};

// Every function of the handle API that takes a device and returns a result,
// with valid other arguments; time-outs are 0.
inline std::vector<Call> every_device_function() {
  static char text[MSR_TRACK_BUFFER_SIZE];
  static unsigned char raw[MSR_TRACK_BUFFER_SIZE];
  static int value;
  static unsigned char byte_value;
  return {
      {"reset", msr_reset},
      {"do_cancel", msr_do_cancel},
      {"comm_test", msr_comm_test},
      {"all_led_off", msr_all_led_off},
      {"all_led_on", msr_all_led_on},
      {"green_led_on", msr_green_led_on},
      {"yellow_led_on", msr_yellow_led_on},
      {"red_led_on", msr_red_led_on},
      {"sensor_test", msr_sensor_test},
      {"ram_test", msr_ram_test},
      {"set_leading_zero", [](msr_device* d) { return msr_set_leading_zero(d, 61, 22); }},
      {"check_leading_zero", [](msr_device* d) { return msr_check_leading_zero(d, &value, &value); }},
      {"select_bpi", [](msr_device* d) { return msr_select_bpi(d, 210); }},
      {"set_bpc", [](msr_device* d) { return msr_set_bpc(d, 7, 5, 5); }},
      {"set_hico", msr_set_hico},
      {"set_loco", msr_set_loco},
      {"get_co_status", [](msr_device* d) { return msr_get_co_status(d, &byte_value); }},
      {"get_device_model", [](msr_device* d) { return msr_get_device_model(d, text); }},
      {"get_firmware_version", [](msr_device* d) { return msr_get_firmware_version(d, text); }},
      {"read", msr_read},
      {"raw_read", msr_raw_read},
      {"erase", [](msr_device* d) { return msr_erase(d, 7); }},
      {"write", [](msr_device* d) { return msr_write(d, "A", "1", "2"); }},
      {"raw_write", [](msr_device* d) { return msr_raw_write(d, raw, raw, raw); }},
      {"get_write_erase_status", msr_get_write_erase_status},
      {"get_track_data", [](msr_device* d) { return msr_get_track_data(d, text, text, text); }},
      {"get_raw_read_data", [](msr_device* d) { return msr_get_raw_read_data(d, raw, raw, raw); }},
      {"wait_answer", [](msr_device* d) { return msr_wait_answer(d, 0); }},
      {"read_card", [](msr_device* d) { return msr_read_card(d, 0, text, text, text); }},
      {"raw_read_card", [](msr_device* d) { return msr_raw_read_card(d, 0, raw, raw, raw); }},
      {"write_card", [](msr_device* d) { return msr_write_card(d, 0, "A", "1", "2"); }},
      {"raw_write_card", [](msr_device* d) { return msr_raw_write_card(d, 0, raw, raw, raw); }},
      {"erase_card", [](msr_device* d) { return msr_erase_card(d, 0, 7); }},
  };
}

}  // namespace tavex::test
