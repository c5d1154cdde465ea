// SPDX-License-Identifier: MIT
// Waiting for a card: polls an armed card operation until the device answers,
// within a bounded time, showing a prompt while a person is watching.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tavex::tool {

struct SwipeWait {
  std::chrono::milliseconds timeout{20000};
  // What the card is swiped for, for the prompt and the messages ("read", "write").
  std::string action;
};

// Calls poll (MSR_GetTrackData and the like) every few milliseconds until it
// returns non-zero, and returns that status byte. On a terminal, standard error
// shows "Swipe a card" with a spinner and the seconds left; otherwise nothing is
// shown. Ctrl-C (SIGINT), SIGTERM, the time-out and a failed poll all cancel the
// armed operation on the device (MSR_DoCancel) before ToolError is thrown with
// the exit code interrupted, timed_out or link, so no device is left armed.
std::uint8_t wait_for_swipe(const std::function<int()>& poll, const SwipeWait& wait);

}  // namespace tavex::tool
