// SPDX-License-Identifier: MIT
#include "device_limits.h"

#include <cmath>
#include <sstream>

namespace tavex::batch {

std::string card_timeout_range() {
  std::ostringstream text;
  text << "from " << min_card_timeout_s << " to " << max_card_timeout_s << " seconds";
  return text.str();
}

std::optional<std::string> card_timeout_problem(double seconds) {
  // NaN fails every comparison, so it is named first, before any range test.
  if (std::isnan(seconds)) return "the time-out is not a number; give " + card_timeout_range();
  if (std::isinf(seconds)) return "the time-out is infinite; give " + card_timeout_range();
  if (seconds < min_card_timeout_s || seconds > max_card_timeout_s) {
    std::ostringstream text;
    text << "the time-out of " << seconds << " seconds is out of range; give " << card_timeout_range();
    return text.str();
  }
  return std::nullopt;
}

int card_timeout_ms(double seconds) { return static_cast<int>(std::lround(seconds * 1000)); }

std::optional<std::string> card_timeout_ms_problem(int milliseconds) {
  if (milliseconds < card_timeout_ms(min_card_timeout_s) || milliseconds > card_timeout_ms(max_card_timeout_s)) {
    return "the time-out of " + std::to_string(milliseconds) + " ms is out of range; give " + card_timeout_range();
  }
  return std::nullopt;
}

}  // namespace tavex::batch
