// SPDX-License-Identifier: MIT
#include "protocol/card_operation.h"

#include "link/transport.h"
#include "protocol/command_table.h"
#include "tavexmsr.h"

namespace tavex::protocol {

int wait_answer(link::Port& port, int timeout_ms) noexcept {
  // The transport says ready only once a byte is waiting, so a poll after
  // this never takes "nothing yet" for a status of 0.
  switch (link::wait_readable(port, timeout_ms)) {
    case link::Wait::ready:
      return 1;
    case link::Wait::timed_out:
      return MSR_NO_DATA;
    case link::Wait::interrupted:
      return MSR_INTERRUPTED;
    case link::Wait::failed:
      break;
  }
  return MSR_LINK_ERROR;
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
