// SPDX-License-Identifier: MIT
// Waiting for a card: one blocking card operation of the library, within a
// bounded time, that a stop signal interrupts, with a prompt while a person is
// watching.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "tavexmsr_device.h"

namespace tavex::tool {

struct SwipeWait {
  std::chrono::milliseconds timeout{20000};
  // What the card is swiped for, for the prompt and the messages ("read", "write").
  std::string action;
  // The words for MSR_PARAM_ERROR: the data that the operation refused to send.
  std::string refused = "the data does not fit in one frame";
};

// A card operation in one call on a device (msr_read_card and the like): it
// arms the device, waits up to timeout_ms for the swipe, collects the answer,
// and cancels the armed operation itself on a time-out or an interrupt.
using CardOperation = std::function<int(int timeout_ms)>;

// Runs operation on device and returns the device's status byte. It begins
// with a link test, so that a device that does not answer throws link at once
// (nothing armed) instead of a time-out after the whole wait. On a
// terminal, standard error shows "Swipe a card" with a spinner and the seconds
// left (drawn by a thread of its own while the operation blocks); otherwise
// nothing is shown. Ctrl-C (SIGINT) and SIGTERM are caught from before the
// operation starts and interrupt its wait (msr_interrupt), so that the
// operation cancels on the device before ToolError is thrown with the exit code
// interrupted; a time-out throws timed_out (also after the cancel). A lost link
// throws link, saying that the device may still be armed (a cancel is sent all
// the same, in case the link still carries it); MSR_PARAM_ERROR throws usage
// with wait.refused.
std::uint8_t run_card_operation(msr_device* device, const CardOperation& operation, const SwipeWait& wait);

}  // namespace tavex::tool
