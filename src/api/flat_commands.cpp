// SPDX-License-Identifier: MIT
// The flat exports of the commands that carry no track data, on the default
// device: each is the handle export of the same name on that device.
#include "api/device.h"
#include "tavexmsr.h"
#include "tavexmsr_device.h"

using tavex::api::default_device;

namespace {

msr_device* device() noexcept { return &default_device(); }

}  // namespace

extern "C" {

MSR_API int MSR_CALL MSR_Reset(void) { return msr_reset(device()); }
MSR_API int MSR_CALL MSR_DoCancel(void) { return msr_do_cancel(device()); }
MSR_API int MSR_CALL MSR_Read(void) { return msr_read(device()); }
MSR_API int MSR_CALL MSR_Raw_Read(void) { return msr_raw_read(device()); }
MSR_API int MSR_CALL MSR_Erase(int tracks) { return msr_erase(device(), tracks); }
MSR_API int MSR_CALL MSR_All_LED_Off(void) { return msr_all_led_off(device()); }
MSR_API int MSR_CALL MSR_All_LED_On(void) { return msr_all_led_on(device()); }
MSR_API int MSR_CALL MSR_Green_LED_On(void) { return msr_green_led_on(device()); }
MSR_API int MSR_CALL MSR_Yellow_LED_On(void) { return msr_yellow_led_on(device()); }
MSR_API int MSR_CALL MSR_Red_LED_On(void) { return msr_red_led_on(device()); }
MSR_API int MSR_CALL MSR_Sensor_Test(void) { return msr_sensor_test(device()); }

MSR_API int MSR_CALL MSR_CommTest(void) { return msr_comm_test(device()); }
MSR_API int MSR_CALL MSR_Ram_Test(void) { return msr_ram_test(device()); }
MSR_API int MSR_CALL MSR_Set_Leading_Zero(int a, int b) { return msr_set_leading_zero(device(), a, b); }
MSR_API int MSR_CALL MSR_Select_BPI(int bpi) { return msr_select_bpi(device(), bpi); }
MSR_API int MSR_CALL MSR_Set_BPC(int track1, int track2, int track3) {
  return msr_set_bpc(device(), track1, track2, track3);
}
MSR_API int MSR_CALL MSR_Set_HiCo(void) { return msr_set_hico(device()); }
MSR_API int MSR_CALL MSR_Set_LoCo(void) { return msr_set_loco(device()); }

MSR_API int MSR_CALL MSR_Check_Leading_Zero(int* a, int* b) { return msr_check_leading_zero(device(), a, b); }

MSR_API int MSR_CALL MSR_Get_CoStatus(unsigned char* status) { return msr_get_co_status(device(), status); }

MSR_API int MSR_CALL MSR_Get_Device_Model(char* model) { return msr_get_device_model(device(), model); }

MSR_API int MSR_CALL MSR_Get_Firmware_Version(char* version) { return msr_get_firmware_version(device(), version); }

// The device has no buzzer command; the export stays for applications that
// call it, and does nothing.
MSR_API int MSR_CALL MSR_CtrlBUZZ(unsigned char* /*unused*/, unsigned char /*unused_value*/) { return MSR_CMD_OK; }

MSR_API int MSR_CALL MSR_Get_Write_Erase_Status(void) { return msr_get_write_erase_status(device()); }

}  // extern "C"
