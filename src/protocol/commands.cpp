// SPDX-License-Identifier: MIT
// The commands whose reply values go to the caller's outputs, and the poll
// that collects the answer to a write or an erase.
#include "link/transport.h"
#include "protocol/command_table.h"
#include "protocol/operations.h"
#include "tavexmsr.h"

namespace tavex::protocol {

int check_leading_zero(link::Port& port, int* a, int* b) noexcept {
  if (a == nullptr || b == nullptr) {
    return MSR_PARAM_ERROR;
  }
  ReplyBuffer reply{};
  const int result = run_command(port, command::check_lead_zero, reply);
  if (result == MSR_CMD_OK) {
    *a = reply[1];
    *b = reply[2];
  }
  return result;
}

int get_co_status(link::Port& port, unsigned char* status) noexcept {
  if (status == nullptr) {
    return MSR_PARAM_ERROR;
  }
  ReplyBuffer reply{};
  const int result = run_command(port, command::get_co_status, reply);
  if (result == MSR_CMD_OK) {
    *status = reply[1];
  }
  return result;
}

int get_device_model(link::Port& port, char* model) noexcept {
  if (model == nullptr) {
    return MSR_PARAM_ERROR;
  }
  ReplyBuffer reply{};
  const int result = run_command(port, command::get_model, reply);
  if (result == MSR_CMD_OK) {
    *model = static_cast<char>(reply[1]);
  }
  return result;
}

int get_firmware_version(link::Port& port, char* version) noexcept {
  if (version == nullptr) {
    return MSR_PARAM_ERROR;
  }
  ReplyBuffer reply{};
  const int result = run_command(port, command::get_firmware, reply);
  if (result == MSR_CMD_OK) {
    constexpr int characters = MSR_FIRMWARE_BUFFER_SIZE - 1;
    for (int i = 0; i < characters; ++i) {
      version[i] = static_cast<char>(reply[static_cast<std::size_t>(i) + 1]);
    }
    version[characters] = '\0';
  }
  return result;
}

int get_write_erase_status(link::Port& port) noexcept {
  const int waiting = poll_waiting(port);
  if (waiting <= 0) {
    return waiting;
  }
  ReplyBuffer reply{};
  if (!link::receive(port, reply.data(), write_erase_status_reply)) {
    return MSR_LINK_ERROR;
  }
  return reply[0] == ESC ? int{reply[1]} : int{MSR_REPLY_ERROR};
}

}  // namespace tavex::protocol
