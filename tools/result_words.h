// SPDX-License-Identifier: MIT
// Words for the library's result codes and the device's status bytes.
#pragma once

#include <cstdint>
#include <string>

#include "exit_codes.h"

namespace tavex::tool {

// How a call met the device, which decides what a link failure means.
enum class CallKind {
  send_only,    // the frame is written and no reply is read
  fixed_reply,  // the frame is written and a reply of fixed size is read at once
  poll,         // an answer to an armed card operation is collected
};

// The library's own meaning of a result code (from the header's table), or an
// empty string for a value that is not one of its codes.
std::string library_meaning(int result);

// What a negative result code means for a call of the given kind, in words a
// user can act on, such as "no answer from the device within 1.0 s".
std::string explain_failure(int result, CallKind kind, std::size_t reply_bytes = 2);

// The status byte as hex and character with the device's meaning, such as
// `0x31 ("1"): the card could not be read or written`.
std::string explain_status(std::uint8_t status);

// The device's meaning of a status byte, or "a status the device does not document".
std::string status_meaning(std::uint8_t status);

// The exit code for a negative result code.
ExitCode exit_code_for(int result);

}  // namespace tavex::tool
