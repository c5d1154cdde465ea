// SPDX-License-Identifier: MIT
// One line of text for each frame the device receives and each reply it
// sends: the bytes in hexadecimal, two spaces, then what they mean.
//   host> 1B 61  reset/cancel
//   device< 1B 30  status 0x30 success
// Replies are decoded by what they answer (the command's code, or the armed
// operation a swipe ended), never by the words shown for it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "device_state.h"
#include "frame_parser.h"

namespace tavex::emulator {

// What a reply answers: the host's frame, or the swipe that ended an armed
// operation.
using Answering = std::variant<const HostFrame*, Armed>;

// The words for an armed operation: "read", "raw write", "sensor test".
std::string_view operation_name(Armed operation) noexcept;

// The line for a frame from the host.
std::string host_line(const HostFrame& frame);

// The line for a reply: sent is what went on the line, reply what the device
// meant to send (they differ under a fault); note is added in brackets when
// not empty.
std::string device_line(const Bytes& sent, const Bytes& reply, const Answering& answering, std::string_view note = {});

}  // namespace tavex::emulator
