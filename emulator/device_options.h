// SPDX-License-Identifier: MIT
// What a virtual reader/encoder is started with, whichever link it serves.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include "faults.h"

namespace tavex::emulator {

// How long the line must stay quiet before the device gives up on an
// unfinished or bad frame (longer at slow paced rates: three byte times).
inline constexpr std::chrono::milliseconds quiet_period{50};

// How long a swipe() waits for an operation to be armed, for a host whose
// command is still on its way.
inline constexpr std::chrono::milliseconds swipe_grace{500};

struct Options {
  // When an armed card operation sees its swipe: this long after it was armed,
  // or, when empty, only on a call of swipe().
  std::optional<std::chrono::milliseconds> swipe_after = std::chrono::milliseconds(50);
  // Each byte sent or received takes its wire time at this rate (bits per
  // second, 10 bits a byte); 0 sends at the link's own speed.
  unsigned pace_baud = 0;
  // A card file (JSON) loaded at start and saved after each change; empty for a
  // blank card kept in memory only. A file that does not exist yet starts a
  // blank card and is created at the first change.
  std::string card_file;
  // The answers to the model and firmware queries: a printable character, and
  // up to 8 printable characters (padded with spaces to 8).
  char model = '3';
  std::string firmware = "TVX 1.00";  // 8 characters
  // One decoded line per frame received and reply sent, on standard error.
  bool trace = false;
  // Where trace lines go instead of standard error (the stream must outlive
  // the device; only the device's thread writes to it).
  std::ostream* trace_stream = nullptr;
  // A fault to play; see faults.h.
  Fault fault = Fault::none;
};

}  // namespace tavex::emulator
