// SPDX-License-Identifier: MIT
// Card operations in one call: arm the device, wait for the swipe, collect the
// answer, and cancel when no answer comes.
#pragma once

#include "protocol/exchange.h"
#include "tavexmsr.h"

namespace tavex::protocol {

// The longest wait there is; other time-outs in milliseconds are 0 and up.
inline constexpr int no_time_limit = -1;

// Waits until the device's answer has begun to arrive (1), timeout_ms passes
// (MSR_NO_DATA; no_time_limit waits without one), an interrupt comes
// (MSR_INTERRUPTED), or the link fails (MSR_LINK_ERROR). Reads nothing.
int wait_answer(link::Port& port, int timeout_ms) noexcept;

// The wait of an armed card operation: wait_answer(), and on a time-out or an
// interrupt the cancel frame, so that the device is never left armed. Returns
// what wait_answer() returned.
int wait_for_swipe(link::Port& port, int timeout_ms) noexcept;

// Arms with arm(port) (MSR_CMD_OK, or the error to return), waits up to
// timeout_ms for the swipe, and collects the answer with collect(port): the
// poll's result, MSR_NO_DATA at the time-out and MSR_INTERRUPTED (both after
// the cancel frame went out), or the arming's or the wait's error.
template <class Arm, class Collect>
int run_card_operation(link::Port& port, int timeout_ms, Arm arm, Collect collect) noexcept {
  if (const int armed = arm(port); armed != MSR_CMD_OK) {
    return armed;
  }
  const int waited = wait_for_swipe(port, timeout_ms);
  return waited == 1 ? collect(port) : waited;
}

}  // namespace tavex::protocol
