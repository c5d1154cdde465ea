// SPDX-License-Identifier: MIT
#include "protocol/card_operation.h"

#include <chrono>

#include "link/deadline.h"
#include "link/transport.h"
#include "protocol/command_table.h"
#include "tavexmsr.h"

namespace tavex::protocol {

int wait_answer(link::Port& port, int timeout_ms) noexcept {
  const link::Deadline deadline(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
  for (;;) {
    const int left = timeout_ms < 0 ? no_time_limit : static_cast<int>(deadline.remaining().count());
    switch (link::wait_readable(port, left)) {
      case link::Wait::ready:
        break;
      case link::Wait::timed_out:
        return MSR_NO_DATA;
      case link::Wait::interrupted:
        return MSR_INTERRUPTED;
      case link::Wait::failed:
        return MSR_LINK_ERROR;
    }
    // A byte that the wait saw is counted before the answer is read, so that
    // a poll never takes "nothing yet" for a status of 0.
    const long waiting = link::pending(port);
    if (waiting < 0) {
      return MSR_LINK_ERROR;
    }
    if (waiting > 0) {
      return 1;
    }
    if (left == 0) {
      return MSR_NO_DATA;
    }
  }
}

int wait_for_swipe(link::Port& port, int timeout_ms) noexcept {
  const int waited = wait_answer(port, timeout_ms);
  if (waited == MSR_NO_DATA || waited == MSR_INTERRUPTED) {
    // A card swiped later would otherwise be taken by the device for this
    // operation. The outcome stays the wait's; a cancel that could not be sent
    // shows in the next call's link error.
    (void)run_command(port, command::cancel);
  }
  return waited;
}

}  // namespace tavex::protocol
