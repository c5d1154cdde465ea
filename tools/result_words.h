// SPDX-License-Identifier: MIT
// Words for the library's result codes and the device's status bytes.
#pragma once

#include <cstdint>
#include <string>

#include "exit_codes.h"
#include "outcome_words.h"

namespace tavex::tool {

// How a call met the device, which decides what a link failure means: the
// words are the batch engine's and the station's too (outcome_words.h).
using CallKind = batch::CallKind;

// The library's words for a result code or a status byte (msr_result_text).
std::string library_meaning(int result);

// What a negative result code means for a call of the given kind, in words a
// user can act on, such as "no answer from the device within 1.0 s"; with the
// operating system's words for os_error (msr_last_os_error) when it is not 0.
std::string explain_failure(int result, CallKind kind, std::size_t reply_bytes = 2, int os_error = 0);

// The library's words for a status byte, which name the byte unless it is the
// device's success: `device status 0x31 ("1")`.
std::string explain_status(std::uint8_t status);

// The exit code for a negative result code.
ExitCode exit_code_for(int result);

}  // namespace tavex::tool
