// SPDX-License-Identifier: MIT
// Trace events as the text lines a user reads, without the parts that vary
// from run to run (the time stamp, the answer time), for tables of cases.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "event_format.h"

namespace tavex::test {

// A mask with a fixed key, so that hashes are the same in every run.
inline const trace::CardDataMask& fixed_mask() {
  static const trace::CardDataMask mask(
      std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  return mask;
}

// "-> set BPC 7,5,5" from "    12.345  ->  set BPC 7,5,5  (0.100 ms)".
inline std::string plain_line(const trace::TraceEvent& event, bool show_card_data = true) {
  const trace::EventFormatter formatter(fixed_mask(), show_card_data);
  std::string line = formatter.text_line(event).substr(12);
  line = std::regex_replace(line, std::regex(R"(  \([0-9.]+ ms\))"), "");
  return line;
}

inline std::vector<std::string> plain_lines(const std::vector<trace::TraceEvent>& events, bool show = true) {
  std::vector<std::string> lines;
  for (const trace::TraceEvent& event : events) lines.push_back(plain_line(event, show));
  return lines;
}

}  // namespace tavex::test
