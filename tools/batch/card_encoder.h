// SPDX-License-Identifier: MIT
// What the batch engine needs of a reader/encoder: write three character
// tracks to the next card swiped, and read the next card swiped. The tool and
// the station implement it on a device handle; tests may fake it.
#pragma once

#include <array>
#include <string>

namespace tavex::batch {

using Tracks = std::array<std::string, 3>;

// The outcome of one card operation: result is the device's status byte (0 to
// 255; MSR_STATUS_OK for success) or one of the library's codes below zero,
// MSR_NO_DATA (0) when no card was swiped in time, MSR_INTERRUPTED when the
// wait was interrupted. tracks holds what a read brought back.
struct CardOutcome {
  int result = 0;
  Tracks tracks;
  // The link test that begins the operation failed (result says how):
  // nothing was armed, and no card is waited for.
  bool unanswered = false;
};

class CardEncoder {
 public:
  virtual ~CardEncoder() = default;
  // Writes the tracks (an empty one is left on the card as it was).
  virtual CardOutcome write_tracks(const Tracks& tracks, int timeout_ms) = 0;
  // Reads the three tracks as characters.
  virtual CardOutcome read_tracks(int timeout_ms) = 0;
};

}  // namespace tavex::batch
