// SPDX-License-Identifier: MIT
// Checks on the library's results that every subcommand shares: they turn a
// failed call into a ToolError that says what failed and why, with the
// operating system's words for a link failure where the library has them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "outcome_words.h"

#include "global_options.h"
#include "result_words.h"
#include "tavexmsr_device.h"

namespace tavex::tool {

// A send-only command (reset, LEDs): throws unless it returned MSR_CMD_OK.
void require_sent(msr_device* device, int result, const std::string& what);

// A command with a fixed reply of reply_bytes bytes that returns MSR_CMD_OK:
// throws unless it did.
void require_acknowledged(msr_device* device, int result, const std::string& what, std::size_t reply_bytes);

// A command with a fixed reply that returns the device's status byte: throws
// for a link or layout failure, otherwise returns the status.
std::uint8_t require_status(msr_device* device, int result, const std::string& what, std::size_t reply_bytes);

// Throws ExitCode::device_status unless status is the device's success status.
void require_success_status(std::uint8_t status, const std::string& what);

// The same for a card operation, in the words of a refusal: that the device
// refused it, the status, and what to try (outcome_words.h).
void require_card_success(std::uint8_t status, batch::CardAction action);

// What a failed call on device means, with the system's words for its last
// link failure.
std::string explain_device_failure(msr_device* device, int result, CallKind kind, std::size_t reply_bytes = 2);

// --timeout as a duration.
std::chrono::milliseconds swipe_timeout(const GlobalOptions& options);

// Parses a setting value: decimal ("210") or hex ("0xD2"), 0 to 255. Throws
// ExitCode::usage naming what for anything else.
int parse_byte_value(const std::string& text, const std::string& what);

}  // namespace tavex::tool
