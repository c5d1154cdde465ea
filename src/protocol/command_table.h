// SPDX-License-Identifier: MIT
// The device's command set: one row per export. A frame is ESC, the command
// byte and the argument bytes (the low 8 bits of each integer argument). Rows
// with a reply read exactly that many bytes, the first of which must be ESC.
#pragma once

#include <cstdint>

namespace tavex::protocol {

// What an export returns once its frame is sent and its reply, if any, read.
enum class Result : std::uint8_t {
  sent,          // MSR_CMD_OK once the frame is written; no reply is read
  status,        // the reply's second byte, the device's status
  acknowledged,  // MSR_CMD_OK for any reply that begins with ESC
  link_test,     // MSR_CMD_OK only for the exact reply ESC "y"
  values,        // MSR_CMD_OK; the reply's bytes go to the caller's outputs
};

struct Command {
  std::uint8_t code;       // the byte after ESC
  std::uint8_t arguments;  // argument bytes after the code
  std::uint8_t reply;      // bytes of the fixed reply, ESC included; 0 for none
  Result result;
};

namespace command {

// clang-format off
//                                         code  args reply result                  export
inline constexpr Command reset          = {0x61, 0,   0,    Result::sent};          // MSR_Reset        ESC "a"
inline constexpr Command cancel         = {0x61, 0,   0,    Result::sent};          // MSR_DoCancel     ESC "a"
inline constexpr Command read           = {0x72, 0,   0,    Result::sent};          // MSR_Read         ESC "r"
inline constexpr Command raw_read       = {0x6D, 0,   0,    Result::sent};          // MSR_Raw_Read     ESC "m"
inline constexpr Command erase          = {0x63, 1,   0,    Result::sent};          // MSR_Erase        ESC "c" tracks
inline constexpr Command all_led_off    = {0x81, 0,   0,    Result::sent};          // MSR_All_LED_Off
inline constexpr Command all_led_on     = {0x82, 0,   0,    Result::sent};          // MSR_All_LED_On
inline constexpr Command green_led_on   = {0x83, 0,   0,    Result::sent};          // MSR_Green_LED_On
inline constexpr Command yellow_led_on  = {0x84, 0,   0,    Result::sent};          // MSR_Yellow_LED_On
inline constexpr Command red_led_on     = {0x85, 0,   0,    Result::sent};          // MSR_Red_LED_On
inline constexpr Command sensor_test    = {0x86, 0,   0,    Result::sent};          // MSR_Sensor_Test
inline constexpr Command comm_test      = {0x65, 0,   2,    Result::link_test};     // MSR_CommTest     ESC "e"  -> ESC "y"
inline constexpr Command ram_test       = {0x87, 0,   2,    Result::status};        // MSR_Ram_Test              -> ESC s
inline constexpr Command set_lead_zero  = {0x7A, 2,   2,    Result::status};        // MSR_Set_Leading_Zero ESC "z" a b -> ESC s
inline constexpr Command check_lead_zero= {0x6C, 0,   3,    Result::values};        // MSR_Check_Leading_Zero ESC "l" -> ESC a b
inline constexpr Command select_bpi     = {0x62, 1,   2,    Result::status};        // MSR_Select_BPI   ESC "b" a -> ESC s
inline constexpr Command set_bpc        = {0x6F, 3,   5,    Result::status};        // MSR_Set_BPC      ESC "o" a b c -> ESC s x x x
inline constexpr Command set_hico       = {0x78, 0,   2,    Result::acknowledged};  // MSR_Set_HiCo     ESC "x"  -> ESC x
inline constexpr Command set_loco       = {0x79, 0,   2,    Result::acknowledged};  // MSR_Set_LoCo     ESC "y"  -> ESC x
inline constexpr Command get_co_status  = {0x64, 0,   2,    Result::values};        // MSR_Get_CoStatus ESC "d"  -> ESC status
inline constexpr Command get_model      = {0x74, 0,   3,    Result::values};        // MSR_Get_Device_Model ESC "t" -> ESC model x
inline constexpr Command get_firmware   = {0x76, 0,   9,    Result::values};        // MSR_Get_Firmware_Version ESC "v" -> ESC 8 chars
inline constexpr Command write_tracks   = {0x77, 0,   0,    Result::sent};          // MSR_Write        ESC "w" track block
inline constexpr Command raw_write      = {0x6E, 0,   0,    Result::sent};          // MSR_Raw_Write    ESC "n" raw track block
// clang-format on

}  // namespace command

// The answer that the completion poll collects after a write or an erase:
// ESC and the status.
inline constexpr std::uint8_t write_erase_status_reply = 2;

// The reply of the link test after its ESC.
inline constexpr std::uint8_t link_test_answer = 0x79;  // "y"

}  // namespace tavex::protocol
