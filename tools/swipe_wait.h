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

// Runs one card operation: arm() sends the command that arms it (and throws
// when it cannot), then poll (MSR_GetTrackData and the like) is called every
// few milliseconds until it returns non-zero, and that status byte is returned.
// On a terminal, standard error shows "Swipe a card" with a spinner and the
// seconds left; otherwise nothing is shown. Ctrl-C (SIGINT) and SIGTERM are
// caught from before the arming, so that they, the time-out and a failed poll
// all cancel the armed operation on the device (MSR_DoCancel) before ToolError
// is thrown with the exit code interrupted, timed_out or link: no device is
// left armed.
std::uint8_t run_card_operation(const std::function<void()>& arm, const std::function<int()>& poll,
                                const SwipeWait& wait);

}  // namespace tavex::tool
