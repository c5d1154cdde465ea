// SPDX-License-Identifier: MIT
// The command exchange on top of a port of the transport: send a command's frame, read
// its fixed reply, map the outcome to a result code, and the polls' first steps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/command_table.h"
#include "protocol/framing.h"

namespace tavex::link {
struct Port;
}

namespace tavex::protocol {

// Sends the frame ESC, command.code, then the first command.arguments values
// (low 8 bits each), reads the command's fixed reply into reply, and returns
// the row's result: MSR_CMD_OK, the status byte, MSR_LINK_ERROR when the frame
// could not be written or the reply did not arrive in full, MSR_REPLY_ERROR when
// the reply does not begin as required. For Result::values rows MSR_CMD_OK means
// that reply holds the answer, ESC at index 0.
int run_command(link::Port& port, const Command& command, ReplyBuffer& reply, int a = 0, int b = 0, int c = 0) noexcept;

// The same for commands whose reply, if any, the caller does not need.
int run_command(link::Port& port, const Command& command, int a = 0, int b = 0, int c = 0) noexcept;

// Sends a frame built by the caller: MSR_CMD_OK once written in full, else
// MSR_LINK_ERROR; MSR_PARAM_ERROR and nothing sent for a frame that
// overflowed (which no builder of the library makes).
int send_frame(link::Port& port, const Frame& frame) noexcept;

// A poll's first step: MSR_NO_DATA when nothing waits, MSR_LINK_ERROR without
// a port or when its query fails, otherwise a positive value: go on and read.
int poll_waiting(link::Port& port) noexcept;

// One byte from the device, under the transport's read time-outs.
bool receive_byte(link::Port& port, std::uint8_t& byte) noexcept;

}  // namespace tavex::protocol
