// SPDX-License-Identifier: MIT
// The commands the device understands: the byte after ESC and the number of
// argument bytes that follow it. The two writes carry a track block instead.
//
// This table is the device's own and deliberately not shared with the
// library's command table in src/protocol/: the emulator plays the other end
// of the line, so a wrong command byte or argument count in the library shows
// up as a failing test instead of being repeated here. The framing bytes keep
// the library's names (ESC, FS, END, BLOCK_START), so that the same byte reads
// the same on both sides.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavex::emulator {

inline constexpr std::uint8_t ESC = 0x1B;          // begins every command and reply
inline constexpr std::uint8_t FS = 0x1C;           // ends a track block, after END
inline constexpr std::uint8_t END = 0x3F;          // "?": ends a track block's data
inline constexpr std::uint8_t BLOCK_START = 0x73;  // "s": begins a track block

enum class Code : std::uint8_t {
  reset = 0x61,      // "a": also cancels an armed operation
  read = 0x72,       // "r"
  raw_read = 0x6D,   // "m"
  erase = 0x63,      // "c" selection
  write = 0x77,      // "w" track block
  raw_write = 0x6E,  // "n" raw track block
  all_leds_off = 0x81,
  all_leds_on = 0x82,
  green_led_on = 0x83,
  yellow_led_on = 0x84,
  red_led_on = 0x85,
  sensor_test = 0x86,
  ram_test = 0x87,
  link_test = 0x65,            // "e"
  set_leading_zero = 0x7A,     // "z" a b
  check_leading_zero = 0x6C,   // "l"
  select_bpi = 0x62,           // "b" selection
  set_bpc = 0x6F,              // "o" a b c
  set_high_coercivity = 0x78,  // "x"
  set_low_coercivity = 0x79,   // "y"
  get_coercivity = 0x64,       // "d"
  get_model = 0x74,            // "t"
  get_firmware = 0x76,         // "v"
};

enum class Body : std::uint8_t { arguments, track_block, raw_track_block };

struct CommandInfo {
  Code code;
  Body body;
  std::uint8_t arguments;  // argument bytes, for Body::arguments
  std::string_view name;   // for the trace
};

// clang-format off
inline constexpr CommandInfo command_set[] = {
  //  code                        body                   args name
  {Code::reset,               Body::arguments,       0, "reset/cancel"},
  {Code::read,                Body::arguments,       0, "arm read"},
  {Code::raw_read,            Body::arguments,       0, "arm raw read"},
  {Code::erase,               Body::arguments,       1, "arm erase"},
  {Code::write,               Body::track_block,     0, "arm write"},
  {Code::raw_write,           Body::raw_track_block, 0, "arm raw write"},
  {Code::all_leds_off,        Body::arguments,       0, "all LEDs off"},
  {Code::all_leds_on,         Body::arguments,       0, "all LEDs on"},
  {Code::green_led_on,        Body::arguments,       0, "green LED on"},
  {Code::yellow_led_on,       Body::arguments,       0, "yellow LED on"},
  {Code::red_led_on,          Body::arguments,       0, "red LED on"},
  {Code::sensor_test,         Body::arguments,       0, "arm sensor test"},
  {Code::ram_test,            Body::arguments,       0, "RAM test"},
  {Code::link_test,           Body::arguments,       0, "link test"},
  {Code::set_leading_zero,    Body::arguments,       2, "set leading zeros"},
  {Code::check_leading_zero,  Body::arguments,       0, "check leading zeros"},
  {Code::select_bpi,          Body::arguments,       1, "select BPI"},
  {Code::set_bpc,             Body::arguments,       3, "set BPC"},
  {Code::set_high_coercivity, Body::arguments,       0, "set high coercivity"},
  {Code::set_low_coercivity,  Body::arguments,       0, "set low coercivity"},
  {Code::get_coercivity,      Body::arguments,       0, "coercivity status"},
  {Code::get_model,           Body::arguments,       0, "model"},
  {Code::get_firmware,        Body::arguments,       0, "firmware version"},
};
// clang-format on

constexpr std::optional<CommandInfo> find_command(std::uint8_t byte) noexcept {
  for (const CommandInfo& info : command_set) {
    if (static_cast<std::uint8_t>(info.code) == byte) {
      return info;
    }
  }
  return std::nullopt;
}

}  // namespace tavex::emulator
