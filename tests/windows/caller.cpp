// SPDX-License-Identifier: MIT
// A program that calls every function of the public header through the import
// library, as an application would. It is built and its import table checked
// (check_module.cmake); on 32-bit Windows it shows that callers compiled with
// the header's __stdcall declarations link against the DLL's plain names.
// Run without arguments it only reports the version; no port is touched.
#include <cstdio>

#include "tavexmsr.h"
#include "tavexmsr_device.h"

namespace {

// Every function of the handle API, on a device that cannot open.
int call_every_handle_function() {
  char text[MSR_TRACK_BUFFER_SIZE] = "";
  unsigned char raw[MSR_TRACK_BUFFER_SIZE] = {0};
  unsigned char out[8] = {0};
  int a = 0;
  int b = 0;
  msr_device* d = nullptr;
  int sum = msr_open("COM1", 9600, &d);
  sum += msr_reset(d) + msr_do_cancel(d) + msr_comm_test(d) + msr_all_led_off(d) + msr_all_led_on(d);
  sum += msr_green_led_on(d) + msr_yellow_led_on(d) + msr_red_led_on(d) + msr_sensor_test(d) + msr_ram_test(d);
  sum += msr_set_leading_zero(d, 61, 22) + msr_check_leading_zero(d, &a, &b) + msr_select_bpi(d, 210);
  sum += msr_set_bpc(d, 7, 5, 5) + msr_set_hico(d) + msr_set_loco(d) + msr_get_co_status(d, out);
  sum += msr_get_device_model(d, text) + msr_get_firmware_version(d, text) + msr_read(d) + msr_raw_read(d);
  sum += msr_erase(d, 7) + msr_write(d, "", "", "") + msr_raw_write(d, raw, raw, raw);
  sum += msr_get_write_erase_status(d) + msr_get_track_data(d, text, text, text);
  sum += msr_get_raw_read_data(d, raw, raw, raw) + msr_wait_answer(d, 0);
  msr_interrupt(d);
  sum += msr_read_card(d, 0, text, text, text) + msr_raw_read_card(d, 0, raw, raw, raw);
  sum += msr_write_card(d, 0, "", "", "") + msr_raw_write_card(d, 0, raw, raw, raw) + msr_erase_card(d, 0, 7);
  sum += msr_result_text(0)[0] + msr_last_os_error(d) + msr_open_stream(nullptr, 9600, &d);
  sum += msr_parse_hex("1B", -1, out, 8, &a, &b) + msr_check_write("", 0, "", 0, "", 0, nullptr, &a, &b);
  sum += msr_check_text(0)[0];
  msr_close(d);
  return sum;
}

// Every other export, with harmless arguments; never reached at run time
// unless asked for, since there is no device.
int call_everything() {
  char text[MSR_TRACK_BUFFER_SIZE] = "";
  unsigned char raw[MSR_TRACK_BUFFER_SIZE] = {0};
  char firmware[MSR_FIRMWARE_BUFFER_SIZE] = "";
  unsigned char out[8] = {0};
  int a = 0;
  int b = 0;
  int sum = MSR_InitComm("COM1", 9600);
  sum += MSR_Reset() + MSR_DoCancel() + MSR_Read() + MSR_Raw_Read() + MSR_Erase(7);
  sum += MSR_All_LED_Off() + MSR_All_LED_On() + MSR_Green_LED_On() + MSR_Yellow_LED_On() + MSR_Red_LED_On();
  sum += MSR_Sensor_Test() + MSR_CommTest() + MSR_Ram_Test() + MSR_Set_Leading_Zero(61, 22);
  sum += MSR_Check_Leading_Zero(&a, &b) + MSR_Select_BPI(210) + MSR_Set_BPC(7, 5, 5);
  sum += MSR_Set_HiCo() + MSR_Set_LoCo() + MSR_Get_CoStatus(out) + MSR_Get_Device_Model(text);
  sum += MSR_Get_Firmware_Version(firmware) + MSR_CtrlBUZZ(out, 1) + MSR_Get_Write_Erase_Status();
  sum += MSR_Write("", "", "") + MSR_GetTrackData(text, text, text);
  sum += MSR_Raw_Write(raw, raw, raw) + MSR_Get_RawRead_Data(raw, raw, raw);
  sum += ASCII_HEX("A") + CaulaHex("1B", out);
  sum += MSR_ExitComm();
  return sum + call_every_handle_function();
}

}  // namespace

int main(int argc, char** argv) {
  char version[MSR_VERSION_BUFFER_SIZE];
  if (MSR_GetDLL_Ver(version) != MSR_SUCCESS) {
    return 1;
  }
  std::printf("%s\n", version);
  if (argc > 1 && argv[1][0] == '!') {
    return call_everything() == 0 ? 0 : 1;
  }
  return 0;
}
