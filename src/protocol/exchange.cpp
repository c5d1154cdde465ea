// SPDX-License-Identifier: MIT
#include "protocol/exchange.h"

#include "link/transport.h"
#include "tavexmsr.h"

namespace tavex::protocol {

namespace {

std::uint8_t low_byte(int value) noexcept { return static_cast<std::uint8_t>(value & 0xFF); }

int result_of_reply(const Command& command, const ReplyBuffer& reply) noexcept {
  if (reply[0] != ESC) {
    return MSR_REPLY_ERROR;
  }
  switch (command.result) {
    case Result::status:
      return reply[1];
    case Result::link_test:
      return reply[1] == link_test_answer ? MSR_CMD_OK : MSR_REPLY_ERROR;
    case Result::sent:
    case Result::acknowledged:
    case Result::values:
      break;
  }
  return MSR_CMD_OK;
}

}  // namespace

// A command frame is ESC, the code and at most three argument bytes.
constexpr std::size_t max_command_arguments = 3;
static_assert(2 + max_command_arguments <= FRAME_CAPACITY);

int send_frame(link::Port& port, const Frame& frame) noexcept {
  if (frame.overflowed()) {
    return MSR_PARAM_ERROR;
  }
  return link::send(port, frame.data(), frame.size()) ? MSR_CMD_OK : MSR_LINK_ERROR;
}

int run_command(link::Port& port, const Command& command, ReplyBuffer& reply, int a, int b, int c) noexcept {
  Frame frame;
  frame.push(ESC);
  frame.push(command.code);
  const int arguments[max_command_arguments] = {a, b, c};
  for (std::size_t i = 0; i < command.arguments && i < max_command_arguments; ++i) {
    frame.push(low_byte(arguments[i]));
  }
  // A frame that was not written cannot be answered: report the link failure
  // now instead of waiting out the read time-out.
  if (send_frame(port, frame) != MSR_CMD_OK) {
    return MSR_LINK_ERROR;
  }
  if (command.reply == 0) {
    return MSR_CMD_OK;
  }
  if (!link::receive(port, reply.data(), command.reply)) {
    return MSR_LINK_ERROR;
  }
  return result_of_reply(command, reply);
}

int run_command(link::Port& port, const Command& command, int a, int b, int c) noexcept {
  ReplyBuffer reply{};
  return run_command(port, command, reply, a, b, c);
}

int poll_waiting(link::Port& port) noexcept {
  const long waiting = link::pending(port);
  if (waiting < 0) {
    return MSR_LINK_ERROR;
  }
  return waiting == 0 ? MSR_NO_DATA : 1;
}

bool receive_byte(link::Port& port, std::uint8_t& byte) noexcept { return link::receive(port, &byte, 1); }

}  // namespace tavex::protocol
