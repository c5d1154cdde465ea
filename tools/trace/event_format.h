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

// What a line's time is: the milliseconds since the trace began, or the
// local wall-clock time, to match the lines with an application's log.
enum class TimeMode { since_start, wall };

class EventFormatter {
 public:
  EventFormatter(const CardDataMask& mask, bool show_card_data, TimeMode time = TimeMode::since_start)
      : mask_(mask), show_(show_card_data), time_(time) {}

  //     15.900  ->  link test
  //     16.302  <-  link test: ok  (0.402 ms)
  // or with the wall-clock time:
  //   11:35:07.123  ->  link test
  std::string text_line(const TraceEvent& event) const;

  // {"time_ms":15.9,"direction":"to_device","event":"command","name":"link test","break":false,"hex":"1B 65"}
  // and with the wall-clock time "time":"2027-01-02T11:35:07.123+01:00" after time_ms.
  std::string json_line(const TraceEvent& event) const;

  // The raw bytes as hex pairs, card data masked unless shown.
  std::string raw_hex(const TraceEvent& event) const;

 private:
  std::string track_text(const TrackData& track) const;

  const CardDataMask& mask_;
  bool show_;
  TimeMode time_;
};

// Names used in the JSON output.
const char* direction_name(Direction direction) noexcept;
const char* kind_name(EventKind kind) noexcept;

}  // namespace tavex::trace
