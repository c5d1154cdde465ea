// SPDX-License-Identifier: MIT
// A program that calls every function of the public header through the import
// library, as an application would. It is built and its import table checked
// (check_module.cmake); on 32-bit Windows it shows that callers compiled with
// the header's __stdcall declarations link against the DLL's plain names.
// Run without arguments it only reports the version; no port is touched.
#include <cstdio>

#include "tavexmsr.h"

namespace {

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
  return sum;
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
