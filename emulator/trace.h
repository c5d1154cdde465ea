// SPDX-License-Identifier: MIT
// One line of text for each frame the device receives and each reply it
// sends: the bytes in hexadecimal, two spaces, then what they mean.
//   host> 1B 61  reset/cancel
//   device< 1B 30  status 0x30 success
#pragma once

#include <string>
#include <string_view>

#include "frame_parser.h"

namespace tavex::emulator {

// "1B 61": the bytes as hexadecimal pairs separated by spaces.
std::string hex_text(const Bytes& bytes);

// The line for a frame from the host.
std::string host_line(const HostFrame& frame);

// The line for a reply; answering names what it answers (a command, or a
// card operation's swipe), note is added in brackets when not empty.
std::string device_line(const Bytes& sent, const Bytes& reply, std::string_view answering, std::string_view note = {});

}  // namespace tavex::emulator
