// SPDX-License-Identifier: MIT
// The handle exports of the commands that carry no track data, and the poll
// that collects the answer to a write or an erase.
#include "api/device.h"
#include "protocol/command_table.h"
#include "protocol/operations.h"
#include "tavexmsr_device.h"

using tavex::api::on_device;
using tavex::link::Port;
namespace command = tavex::protocol::command;
namespace protocol = tavex::protocol;

namespace {

// One row of the command table on a device.
int run(msr_device* device, const protocol::Command& row, int a = 0, int b = 0, int c = 0) noexcept {
  return on_device(device, [&](Port& p) { return protocol::run_command(p, row, a, b, c); });
}

}  // namespace

extern "C" {

MSR_API int MSR_CALL msr_reset(msr_device* device) { return run(device, command::reset); }
MSR_API int MSR_CALL msr_do_cancel(msr_device* device) { return run(device, command::cancel); }
MSR_API int MSR_CALL msr_read(msr_device* device) { return run(device, command::read); }
MSR_API int MSR_CALL msr_raw_read(msr_device* device) { return run(device, command::raw_read); }
MSR_API int MSR_CALL msr_erase(msr_device* device, int tracks) { return run(device, command::erase, tracks); }
MSR_API int MSR_CALL msr_all_led_off(msr_device* device) { return run(device, command::all_led_off); }
MSR_API int MSR_CALL msr_all_led_on(msr_device* device) { return run(device, command::all_led_on); }
MSR_API int MSR_CALL msr_green_led_on(msr_device* device) { return run(device, command::green_led_on); }
MSR_API int MSR_CALL msr_yellow_led_on(msr_device* device) { return run(device, command::yellow_led_on); }
MSR_API int MSR_CALL msr_red_led_on(msr_device* device) { return run(device, command::red_led_on); }
MSR_API int MSR_CALL msr_sensor_test(msr_device* device) { return run(device, command::sensor_test); }

MSR_API int MSR_CALL msr_comm_test(msr_device* device) { return run(device, command::comm_test); }
MSR_API int MSR_CALL msr_ram_test(msr_device* device) { return run(device, command::ram_test); }
MSR_API int MSR_CALL msr_set_leading_zero(msr_device* device, int a, int b) {
  return run(device, command::set_lead_zero, a, b);
}
MSR_API int MSR_CALL msr_select_bpi(msr_device* device, int bpi) { return run(device, command::select_bpi, bpi); }
MSR_API int MSR_CALL msr_set_bpc(msr_device* device, int track1, int track2, int track3) {
  return run(device, command::set_bpc, track1, track2, track3);
}
MSR_API int MSR_CALL msr_set_hico(msr_device* device) { return run(device, command::set_hico); }
MSR_API int MSR_CALL msr_set_loco(msr_device* device) { return run(device, command::set_loco); }

MSR_API int MSR_CALL msr_check_leading_zero(msr_device* device, int* a, int* b) {
  return on_device(device, [&](Port& p) { return protocol::check_leading_zero(p, a, b); });
}

MSR_API int MSR_CALL msr_get_co_status(msr_device* device, unsigned char* status) {
  return on_device(device, [&](Port& p) { return protocol::get_co_status(p, status); });
}

MSR_API int MSR_CALL msr_get_device_model(msr_device* device, char* model) {
  return on_device(device, [&](Port& p) { return protocol::get_device_model(p, model); });
}

MSR_API int MSR_CALL msr_get_firmware_version(msr_device* device, char* version) {
  return on_device(device, [&](Port& p) { return protocol::get_firmware_version(p, version); });
}

MSR_API int MSR_CALL msr_get_write_erase_status(msr_device* device) {
  return on_device(device, [](Port& p) { return protocol::get_write_erase_status(p); });
}

}  // extern "C"
