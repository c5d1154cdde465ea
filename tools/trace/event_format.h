// SPDX-License-Identifier: MIT
// How a trace event is printed: one line of text, or one JSON object on a
// line of its own. Card data (track contents, in the decoded fields and in the
// raw bytes alike) is masked unless the user asked to see it: a track shows
// its length and a short hash, a masked raw byte shows as "..".
#pragma once

#include <string>

#include "card_data.h"
#include "trace_event.h"

namespace tavex::trace {

class EventFormatter {
 public:
  EventFormatter(const CardDataMask& mask, bool show_card_data) : mask_(mask), show_(show_card_data) {}

  //   15.900 ms  ->  link test
  //   16.302 ms  <-  link test: ok  (0.402 ms)
  std::string text_line(const TraceEvent& event) const;

  // {"time_ms":15.9,"direction":"to_device","event":"command","name":"link test","break":false,"hex":"1B 65"}
  std::string json_line(const TraceEvent& event) const;

  // The raw bytes as hex pairs, card data masked unless shown.
  std::string raw_hex(const TraceEvent& event) const;

 private:
  std::string track_text(const TrackData& track) const;

  const CardDataMask& mask_;
  bool show_;
};

// Names used in the JSON output.
const char* direction_name(Direction direction) noexcept;
const char* kind_name(EventKind kind) noexcept;

}  // namespace tavex::trace
