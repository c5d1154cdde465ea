// SPDX-License-Identifier: MIT
// The handle exports that wait: the wait for an answer, its interrupt, and
// the card operations in one call.
#include "api/device.h"
#include "link/transport.h"
#include "protocol/card_operation.h"
#include "protocol/command_table.h"
#include "protocol/operations.h"
#include "tavexmsr_device.h"

using tavex::api::on_device;
using tavex::link::Port;
namespace command = tavex::protocol::command;
namespace protocol = tavex::protocol;

namespace {

bool valid_timeout(int timeout_ms) noexcept { return timeout_ms >= protocol::no_time_limit; }

// A card operation on a device, once its arguments were checked: nothing is
// sent for a bad one.
template <class Arm, class Collect>
int card_operation(msr_device* device, int timeout_ms, bool arguments_valid, Arm arm, Collect collect) noexcept {
  if (!arguments_valid || !valid_timeout(timeout_ms)) {
    return MSR_PARAM_ERROR;
  }
  return on_device(device, [&](Port& p) { return protocol::run_card_operation(p, timeout_ms, arm, collect); });
}

}  // namespace

extern "C" {

MSR_API int MSR_CALL msr_wait_answer(msr_device* device, int timeout_ms) {
  if (!valid_timeout(timeout_ms)) {
    return MSR_PARAM_ERROR;
  }
  return on_device(device, [&](Port& p) { return protocol::wait_answer(p, timeout_ms); });
}

// No lock: it must reach a wait that holds the device's lock.
MSR_API void MSR_CALL msr_interrupt(msr_device* device) {
  if (device != nullptr) {
    tavex::link::interrupt(device->port);
  }
}

MSR_API int MSR_CALL msr_read_card(msr_device* device, int timeout_ms, char* track1, char* track2, char* track3) {
  return card_operation(
      device, timeout_ms, track1 != nullptr && track2 != nullptr && track3 != nullptr,
      [](Port& p) { return protocol::run_command(p, command::read); },
      [&](Port& p) { return protocol::get_track_data(p, track1, track2, track3); });
}

MSR_API int MSR_CALL msr_raw_read_card(msr_device* device, int timeout_ms, unsigned char* track1, unsigned char* track2,
                                       unsigned char* track3) {
  return card_operation(
      device, timeout_ms, track1 != nullptr && track2 != nullptr && track3 != nullptr,
      [](Port& p) { return protocol::run_command(p, command::raw_read); },
      [&](Port& p) { return protocol::get_raw_read_data(p, track1, track2, track3); });
}

// The write's own checks (null strings, the length limit) refuse it before
// anything is sent.
MSR_API int MSR_CALL msr_write_card(msr_device* device, int timeout_ms, const char* track1, const char* track2,
                                    const char* track3) {
  return card_operation(
      device, timeout_ms, true, [&](Port& p) { return protocol::write_tracks(p, track1, track2, track3); },
      [](Port& p) { return protocol::get_write_erase_status(p); });
}

MSR_API int MSR_CALL msr_raw_write_card(msr_device* device, int timeout_ms, unsigned char* track1,
                                        unsigned char* track2, unsigned char* track3) {
  return card_operation(
      device, timeout_ms, true, [&](Port& p) { return protocol::raw_write(p, track1, track2, track3); },
      [](Port& p) { return protocol::get_write_erase_status(p); });
}

MSR_API int MSR_CALL msr_erase_card(msr_device* device, int timeout_ms, int tracks) {
  return card_operation(
      device, timeout_ms, true, [&](Port& p) { return protocol::run_command(p, command::erase, tracks); },
      [](Port& p) { return protocol::get_write_erase_status(p); });
}

}  // extern "C"
