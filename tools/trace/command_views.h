// SPDX-License-Identifier: MIT
// How the trace names and decodes each command of the library's command table.
// The frame layout, the reply sizes and what a reply means to the application
// come from that table; this adds only the words and which answer a card
// operation waits for.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/command_table.h"

namespace tavex::trace {

// What the device sends later, when the card is swiped.
enum class Later : std::uint8_t {
  nothing,
  track_block,      // the tracks as characters, then ESC status
  raw_track_block,  // the tracks as counted bytes, then ESC status
  status,           // ESC status
};

// How the bytes of a fixed reply after its ESC read.
enum class Shows : std::uint8_t {
  nothing,        // no reply
  link_answer,    // "y"
  status,         // a status byte, then values (the BPC reply)
  acknowledged,   // one byte that the library does not look at
  leading_zeros,  // two values
  coercivity,     // one letter
  model,          // one character, then a byte
  firmware,       // eight characters
};

struct CommandView {
  const protocol::Command* command;
  std::string_view name;
  Later later;
  Shows shows;
};

// clang-format off
inline constexpr CommandView command_views[] = {
  //  library row                          name                       later                   reply
  {&protocol::command::reset,           "reset/cancel",            Later::nothing,         Shows::nothing},
  {&protocol::command::read,            "read armed",              Later::track_block,     Shows::nothing},
  {&protocol::command::raw_read,        "raw read armed",          Later::raw_track_block, Shows::nothing},
  {&protocol::command::erase,           "erase armed",             Later::status,          Shows::nothing},
  {&protocol::command::write_tracks,    "write armed",             Later::status,          Shows::nothing},
  {&protocol::command::raw_write,       "raw write armed",         Later::status,          Shows::nothing},
  {&protocol::command::all_led_off,     "all LEDs off",            Later::nothing,         Shows::nothing},
  {&protocol::command::all_led_on,      "all LEDs on",             Later::nothing,         Shows::nothing},
  {&protocol::command::green_led_on,    "green LED on",            Later::nothing,         Shows::nothing},
  {&protocol::command::yellow_led_on,   "yellow LED on",           Later::nothing,         Shows::nothing},
  {&protocol::command::red_led_on,      "red LED on",              Later::nothing,         Shows::nothing},
  {&protocol::command::sensor_test,     "sensor test armed",       Later::status,          Shows::nothing},
  {&protocol::command::comm_test,       "link test",               Later::nothing,         Shows::link_answer},
  {&protocol::command::ram_test,        "RAM test",                Later::nothing,         Shows::status},
  {&protocol::command::set_lead_zero,   "set leading zeros",       Later::nothing,         Shows::status},
  {&protocol::command::check_lead_zero, "check leading zeros",     Later::nothing,         Shows::leading_zeros},
  {&protocol::command::select_bpi,      "select BPI",              Later::nothing,         Shows::status},
  {&protocol::command::set_bpc,         "set BPC",                 Later::nothing,         Shows::status},
  {&protocol::command::set_hico,        "set high coercivity",     Later::nothing,         Shows::acknowledged},
  {&protocol::command::set_loco,        "set low coercivity",      Later::nothing,         Shows::acknowledged},
  {&protocol::command::get_co_status,   "coercivity status",       Later::nothing,         Shows::coercivity},
  {&protocol::command::get_model,       "model",                   Later::nothing,         Shows::model},
  {&protocol::command::get_firmware,    "firmware version",        Later::nothing,         Shows::firmware},
};
// clang-format on

// The view of the command byte after ESC, or nullptr for a byte that is no
// command. Reset and cancel share their byte; the first row names both.
constexpr const CommandView* find_view(std::uint8_t code) noexcept {
  for (const CommandView& view : command_views) {
    if (view.command->code == code) return &view;
  }
  return nullptr;
}

}  // namespace tavex::trace
