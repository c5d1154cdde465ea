// SPDX-License-Identifier: MIT
// The exports of the commands that carry no track data, each one row of the
// command table.
#include "link/transport.h"
#include "protocol/command_table.h"
#include "protocol/exchange.h"
#include "tavexmsr.h"

using tavex::protocol::ESC;
using tavex::protocol::ReplyBuffer;
using tavex::protocol::run_command;
namespace command = tavex::protocol::command;

extern "C" {

MSR_API int MSR_CALL MSR_Reset(void) { return run_command(command::reset); }
MSR_API int MSR_CALL MSR_DoCancel(void) { return run_command(command::cancel); }
MSR_API int MSR_CALL MSR_Read(void) { return run_command(command::read); }
MSR_API int MSR_CALL MSR_Raw_Read(void) { return run_command(command::raw_read); }
MSR_API int MSR_CALL MSR_Erase(int tracks) { return run_command(command::erase, tracks); }
MSR_API int MSR_CALL MSR_All_LED_Off(void) { return run_command(command::all_led_off); }
MSR_API int MSR_CALL MSR_All_LED_On(void) { return run_command(command::all_led_on); }
MSR_API int MSR_CALL MSR_Green_LED_On(void) { return run_command(command::green_led_on); }
MSR_API int MSR_CALL MSR_Yellow_LED_On(void) { return run_command(command::yellow_led_on); }
MSR_API int MSR_CALL MSR_Red_LED_On(void) { return run_command(command::red_led_on); }
MSR_API int MSR_CALL MSR_Sensor_Test(void) { return run_command(command::sensor_test); }

MSR_API int MSR_CALL MSR_CommTest(void) { return run_command(command::comm_test); }
MSR_API int MSR_CALL MSR_Ram_Test(void) { return run_command(command::ram_test); }
MSR_API int MSR_CALL MSR_Set_Leading_Zero(int a, int b) { return run_command(command::set_lead_zero, a, b); }
MSR_API int MSR_CALL MSR_Select_BPI(int bpi) { return run_command(command::select_bpi, bpi); }
MSR_API int MSR_CALL MSR_Set_BPC(int track1, int track2, int track3) {
  return run_command(command::set_bpc, track1, track2, track3);
}
MSR_API int MSR_CALL MSR_Set_HiCo(void) { return run_command(command::set_hico); }
MSR_API int MSR_CALL MSR_Set_LoCo(void) { return run_command(command::set_loco); }

MSR_API int MSR_CALL MSR_Check_Leading_Zero(int* a, int* b) {
  if (a == nullptr || b == nullptr) {
    return MSR_PARAM_ERROR;
  }
  ReplyBuffer reply{};
  const int result = run_command(command::check_lead_zero, reply);
  if (result == MSR_CMD_OK) {
    *a = reply[1];
    *b = reply[2];
  }
  return result;
}

MSR_API int MSR_CALL MSR_Get_CoStatus(unsigned char* status) {
  if (status == nullptr) {
    return MSR_PARAM_ERROR;
  }
  ReplyBuffer reply{};
  const int result = run_command(command::get_co_status, reply);
  if (result == MSR_CMD_OK) {
    *status = reply[1];
  }
  return result;
}

MSR_API int MSR_CALL MSR_Get_Device_Model(char* model) {
  if (model == nullptr) {
    return MSR_PARAM_ERROR;
  }
  ReplyBuffer reply{};
  const int result = run_command(command::get_model, reply);
  if (result == MSR_CMD_OK) {
    *model = static_cast<char>(reply[1]);
  }
  return result;
}

MSR_API int MSR_CALL MSR_Get_Firmware_Version(char* version) {
  if (version == nullptr) {
    return MSR_PARAM_ERROR;
  }
  ReplyBuffer reply{};
  const int result = run_command(command::get_firmware, reply);
  if (result == MSR_CMD_OK) {
    constexpr int characters = MSR_FIRMWARE_BUFFER_SIZE - 1;
    for (int i = 0; i < characters; ++i) {
      version[i] = static_cast<char>(reply[static_cast<std::size_t>(i) + 1]);
    }
    version[characters] = '\0';
  }
  return result;
}

// The device has no buzzer command; the export stays for applications that
// call it, and does nothing.
MSR_API int MSR_CALL MSR_CtrlBUZZ(unsigned char* /*unused*/, unsigned char /*unused_value*/) { return MSR_CMD_OK; }

MSR_API int MSR_CALL MSR_Get_Write_Erase_Status(void) {
  const int waiting = tavex::protocol::poll_waiting();
  if (waiting <= 0) {
    return waiting;
  }
  ReplyBuffer reply{};
  if (!tavex::link::receive(reply.data(), tavex::protocol::write_erase_status_reply)) {
    return MSR_LINK_ERROR;
  }
  return reply[0] == ESC ? int{reply[1]} : int{MSR_REPLY_ERROR};
}

}  // extern "C"
