// SPDX-License-Identifier: MIT
// The flat exports of the commands that carry no track data, on the default
// device.
#include "api/device.h"
#include "protocol/command_table.h"
#include "protocol/operations.h"
#include "tavexmsr.h"

using tavex::api::default_device;
using tavex::api::on_device;
using tavex::link::Port;
namespace command = tavex::protocol::command;
namespace protocol = tavex::protocol;

namespace {

// One row of the command table on the default device.
int run(const tavex::protocol::Command& row, int a = 0, int b = 0, int c = 0) noexcept {
  return on_device(&default_device(), [&](Port& p) { return protocol::run_command(p, row, a, b, c); });
}

}  // namespace

extern "C" {

MSR_API int MSR_CALL MSR_Reset(void) { return run(command::reset); }
MSR_API int MSR_CALL MSR_DoCancel(void) { return run(command::cancel); }
MSR_API int MSR_CALL MSR_Read(void) { return run(command::read); }
MSR_API int MSR_CALL MSR_Raw_Read(void) { return run(command::raw_read); }
MSR_API int MSR_CALL MSR_Erase(int tracks) { return run(command::erase, tracks); }
MSR_API int MSR_CALL MSR_All_LED_Off(void) { return run(command::all_led_off); }
MSR_API int MSR_CALL MSR_All_LED_On(void) { return run(command::all_led_on); }
MSR_API int MSR_CALL MSR_Green_LED_On(void) { return run(command::green_led_on); }
MSR_API int MSR_CALL MSR_Yellow_LED_On(void) { return run(command::yellow_led_on); }
MSR_API int MSR_CALL MSR_Red_LED_On(void) { return run(command::red_led_on); }
MSR_API int MSR_CALL MSR_Sensor_Test(void) { return run(command::sensor_test); }

MSR_API int MSR_CALL MSR_CommTest(void) { return run(command::comm_test); }
MSR_API int MSR_CALL MSR_Ram_Test(void) { return run(command::ram_test); }
MSR_API int MSR_CALL MSR_Set_Leading_Zero(int a, int b) { return run(command::set_lead_zero, a, b); }
MSR_API int MSR_CALL MSR_Select_BPI(int bpi) { return run(command::select_bpi, bpi); }
MSR_API int MSR_CALL MSR_Set_BPC(int track1, int track2, int track3) {
  return run(command::set_bpc, track1, track2, track3);
}
MSR_API int MSR_CALL MSR_Set_HiCo(void) { return run(command::set_hico); }
MSR_API int MSR_CALL MSR_Set_LoCo(void) { return run(command::set_loco); }

MSR_API int MSR_CALL MSR_Check_Leading_Zero(int* a, int* b) {
  return on_device(&default_device(), [&](Port& p) { return protocol::check_leading_zero(p, a, b); });
}

MSR_API int MSR_CALL MSR_Get_CoStatus(unsigned char* status) {
  return on_device(&default_device(), [&](Port& p) { return protocol::get_co_status(p, status); });
}

MSR_API int MSR_CALL MSR_Get_Device_Model(char* model) {
  return on_device(&default_device(), [&](Port& p) { return protocol::get_device_model(p, model); });
}

MSR_API int MSR_CALL MSR_Get_Firmware_Version(char* version) {
  return on_device(&default_device(), [&](Port& p) { return protocol::get_firmware_version(p, version); });
}

// The device has no buzzer command; the export stays for applications that
// call it, and does nothing.
MSR_API int MSR_CALL MSR_CtrlBUZZ(unsigned char* /*unused*/, unsigned char /*unused_value*/) { return MSR_CMD_OK; }

MSR_API int MSR_CALL MSR_Get_Write_Erase_Status(void) {
  return on_device(&default_device(), [](Port& p) { return protocol::get_write_erase_status(p); });
}

}  // extern "C"
