// SPDX-License-Identifier: MIT
// The handle API's functions that the tool uses, built on the flat API for a
// library that does not export them yet (CMake leaves this file out once
// src/api defines them). One device at a time; a card operation polls every 5 ms.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tavexmsr_device.h"

struct msr_device {
  std::atomic<bool> interrupted{false};
};

namespace {
std::mutex shim_lock;

template <typename Arm, typename Poll>
int card_op(msr_device* device, int timeout_ms, Arm arm, Poll poll) {
  if (device == nullptr || timeout_ms < -1) return MSR_PARAM_ERROR;
  std::lock_guard<std::mutex> lock(shim_lock);
  const int armed = arm();
  if (armed != MSR_CMD_OK) return armed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int polled = poll();
    if (polled != MSR_NO_DATA) return polled;
    if (device->interrupted.exchange(false)) {
      MSR_DoCancel();
      return MSR_INTERRUPTED;
    }
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) {
      MSR_DoCancel();
      return MSR_NO_DATA;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
}  // namespace

extern "C" {
int msr_open(const char* port, int baud, msr_device** device) {
  if (port == nullptr || device == nullptr) return MSR_PARAM_ERROR;
  *device = nullptr;
  std::lock_guard<std::mutex> lock(shim_lock);
  if (MSR_InitComm(port, baud) != MSR_SUCCESS) {
    MSR_ExitComm();
    return MSR_LINK_ERROR;
  }
  *device = new msr_device;
  return MSR_SUCCESS;
}
void msr_close(msr_device* device) {
  if (device == nullptr) return;
  std::lock_guard<std::mutex> lock(shim_lock);
  MSR_ExitComm();
  delete device;
}
void msr_interrupt(msr_device* device) {
  if (device != nullptr) device->interrupted.store(true);
}
#define SHIM0(name, flat)                     \
  int name(msr_device* d) {                   \
    if (d == nullptr) return MSR_PARAM_ERROR; \
    std::lock_guard<std::mutex> lock(shim_lock); \
    return flat();                            \
  }
SHIM0(msr_do_cancel, MSR_DoCancel)
SHIM0(msr_comm_test, MSR_CommTest)
SHIM0(msr_all_led_off, MSR_All_LED_Off)
SHIM0(msr_all_led_on, MSR_All_LED_On)
SHIM0(msr_green_led_on, MSR_Green_LED_On)
SHIM0(msr_yellow_led_on, MSR_Yellow_LED_On)
SHIM0(msr_red_led_on, MSR_Red_LED_On)
SHIM0(msr_set_hico, MSR_Set_HiCo)
SHIM0(msr_set_loco, MSR_Set_LoCo)
int msr_set_leading_zero(msr_device*, int a, int b) { std::lock_guard<std::mutex> l(shim_lock); return MSR_Set_Leading_Zero(a, b); }
int msr_check_leading_zero(msr_device*, int* a, int* b) { std::lock_guard<std::mutex> l(shim_lock); return MSR_Check_Leading_Zero(a, b); }
int msr_select_bpi(msr_device*, int bpi) { std::lock_guard<std::mutex> l(shim_lock); return MSR_Select_BPI(bpi); }
int msr_set_bpc(msr_device*, int a, int b, int c) { std::lock_guard<std::mutex> l(shim_lock); return MSR_Set_BPC(a, b, c); }
int msr_get_co_status(msr_device*, unsigned char* s) { std::lock_guard<std::mutex> l(shim_lock); return MSR_Get_CoStatus(s); }
int msr_get_device_model(msr_device*, char* m) { std::lock_guard<std::mutex> l(shim_lock); return MSR_Get_Device_Model(m); }
int msr_get_firmware_version(msr_device*, char* v) { std::lock_guard<std::mutex> l(shim_lock); return MSR_Get_Firmware_Version(v); }
int msr_read_card(msr_device* d, int t, char* a, char* b, char* c) {
  return card_op(d, t, [] { return MSR_Read(); }, [&] { return MSR_GetTrackData(a, b, c); });
}
int msr_raw_read_card(msr_device* d, int t, unsigned char* a, unsigned char* b, unsigned char* c) {
  return card_op(d, t, [] { return MSR_Raw_Read(); }, [&] { return MSR_Get_RawRead_Data(a, b, c); });
}
int msr_write_card(msr_device* d, int t, const char* a, const char* b, const char* c) {
  return card_op(d, t, [&] { return MSR_Write(a, b, c); }, [] { return MSR_Get_Write_Erase_Status(); });
}
int msr_raw_write_card(msr_device* d, int t, unsigned char* a, unsigned char* b, unsigned char* c) {
  return card_op(d, t, [&] { return MSR_Raw_Write(a, b, c); }, [] { return MSR_Get_Write_Erase_Status(); });
}
int msr_erase_card(msr_device* d, int t, int tracks) {
  return card_op(d, t, [&] { return MSR_Erase(tracks); }, [] { return MSR_Get_Write_Erase_Status(); });
}
const char* msr_result_text(int code) {
  switch (code) {
    case MSR_STATUS_OK: return "success";
    case MSR_LINK_ERROR: return "the serial link failed";
    case MSR_REPLY_ERROR: return "the device's reply broke the protocol's layout";
    case MSR_PARAM_ERROR: return "an argument was invalid";
    case MSR_INTERRUPTED: return "the wait was interrupted";
    case 0x31: return "read/write error";
    case 0x32: return "malformed command";
    case 0x33: return "bad argument";
    case 0x34: return "unknown command";
    case 0x39: return "the data cannot be recorded";
    default: return "an unknown status";
  }
}
}
