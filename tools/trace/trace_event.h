// SPDX-License-Identifier: MIT
// One event of a trace: a frame the application sent, what the device
// answered, or something the proxy saw on the line (settings, ports, faults).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "card_data.h"

namespace tavex::trace {

enum class Direction {
  to_device,       // the application sent it
  to_application,  // the device sent it
  proxy,           // the proxy's own observation
};

enum class EventKind {
  command,      // a frame from the application
  reply,        // the fixed reply to a command
  answer,       // a card operation's answer, after the swipe
  unsolicited,  // bytes from the device that no command asked for
  timeout,      // a reply that did not arrive in full in the application's time
  line,         // line settings followed, or refused
  port,         // the application closed or reopened its port
  device,       // the device went away or came back
  started,      // the trace began
  stopped,      // the trace ended
};

// The data of one track, with a flag saying whether it is text (a character
// track) or bytes (a raw track).
struct TrackData {
  int track = 0;  // 1 to 3
  Bytes data;
  bool characters = true;
};

struct TraceEvent {
  double time_ms = 0;                          // since the trace began
  std::chrono::system_clock::time_point wall;  // the same moment on the system's clock
  Direction direction = Direction::proxy;
  EventKind kind = EventKind::command;
  std::string name;                    // the command this is about: "set BPC"; empty for none
  std::string arguments;               // "8,5,5"
  std::string outcome;                 // a reply in words: "ok", "status 0x30 (\"0\") success", "model \"3\""
  std::optional<std::uint8_t> status;  // the device's status byte, where the reply carries one
  std::vector<TrackData> tracks;       // card data, masked when printed unless asked
  std::optional<double> answer_ms;     // how long the device took to answer
  std::string problem;                 // non-empty: what broke the protocol, in words
  Bytes raw;                           // the bytes on the line, in order
  // Where card data sits in raw, as [begin, end) positions: masked in output.
  std::vector<std::pair<std::size_t, std::size_t>> card_ranges;

  bool breaks_protocol() const noexcept { return !problem.empty(); }
};

}  // namespace tavex::trace
