// SPDX-License-Identifier: MIT
// The status bytes that the virtual reader/encoder answers with, named once:
// value, name, meaning. The emulator answers with them and the tracing proxy
// names a status it sees with the same words.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavex::emulator {

#define TAVEX_DEVICE_STATUSES(X)                                                    \
  X(0x30, ok, "success")                                                            \
  X(0x31, read_write_error, "the card could not be read or written")                \
  X(0x32, malformed_command, "the command's frame or track block broke the layout") \
  X(0x33, bad_argument, "an argument value is outside what the command accepts")    \
  X(0x34, unknown_command, "the device does not know the command")                  \
  X(0x39, not_encodable, "the data cannot be recorded with the track's settings")

enum class DeviceStatus : std::uint8_t {
#define TAVEX_DEFINE_STATUS(value, name, meaning) name = value,
  TAVEX_DEVICE_STATUSES(TAVEX_DEFINE_STATUS)
#undef TAVEX_DEFINE_STATUS
};

// The meaning of a status byte, or an empty view for a value the device never sends.
constexpr std::string_view status_meaning(std::uint8_t status) noexcept {
  switch (status) {
#define TAVEX_STATUS_CASE(value, name, meaning) \
  case value:                                   \
    return meaning;
    TAVEX_DEVICE_STATUSES(TAVEX_STATUS_CASE)
#undef TAVEX_STATUS_CASE
    default:
      return {};
  }
}

}  // namespace tavex::emulator
