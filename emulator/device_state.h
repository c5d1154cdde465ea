// SPDX-License-Identifier: MIT
// What the virtual reader/encoder keeps between commands: its settings, its
// LEDs, the operation waiting for a swipe, and the card in its slot.
#pragma once

#include <array>
#include <cstdint>

#include "card_file.h"
#include "tavexmsr_device.h"

namespace tavex::emulator {

// LED bits of DeviceState::leds.
inline constexpr unsigned led_green = 1;
inline constexpr unsigned led_yellow = 2;
inline constexpr unsigned led_red = 4;

// The card operation waiting for a swipe.
enum class Armed : std::uint8_t { nothing, read, raw_read, write, raw_write, erase, sensor_test };

struct DeviceState {
  unsigned leds = 0;            // led_green | led_yellow | led_red
  bool high_coercivity = true;  // set by ESC "x", cleared by ESC "y"
  // Zero bits recorded before the data: the first value for tracks 1 and 3,
  // the second for track 2.
  std::uint8_t leading_zero_tracks_1_3 = 61;
  std::uint8_t leading_zero_track_2 = 22;
  std::array<unsigned, 3> bits_per_inch = {210, 75, 210};
  // The power-on settings are the public header's, which the library's checks
  // of a write assume until told otherwise.
  std::array<unsigned, 3> bits_per_character = {MSR_POWER_ON_BPC_TRACK1, MSR_POWER_ON_BPC_TRACK2,
                                                MSR_POWER_ON_BPC_TRACK3};
  Armed armed = Armed::nothing;
  Card card;
};

// The bits a track can hold at a density: the 85.6 mm (3.370 inch) length of
// a card.
constexpr std::size_t track_capacity_bits(unsigned bits_per_inch) noexcept {
  return std::size_t{bits_per_inch} * 3370 / 1000;
}

}  // namespace tavex::emulator
