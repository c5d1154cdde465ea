// SPDX-License-Identifier: MIT
#include "station_batch_words.h"

#include <algorithm>

#include "batch_words.h"

namespace tavex::station {

const char* step_word(job::SwipeFor step) {
  return step == job::SwipeFor::write ? "write" : step == job::SwipeFor::verify ? "verify" : "check";
}

std::string swipe_prompt(job::SwipeFor step) {
  if (step == job::SwipeFor::write) return batch::swipe_words(batch::SwipeStep::write);
  if (step == job::SwipeFor::verify) return batch::swipe_words(batch::SwipeStep::verify);
  return "swipe the card whose write was cut off, once, to see whether it holds the row";
}

std::string waiting_words(job::SwipeFor step) { return std::string("waiting for a swipe to ") + step_word(step); }

std::size_t index_of(const std::vector<batch::BatchRow>& rows, std::size_t number) {
  const auto found = std::lower_bound(rows.begin(), rows.end(), number,
                                      [](const batch::BatchRow& each, std::size_t n) { return each.number < n; });
  return static_cast<std::size_t>(found - rows.begin());
}

Json row_json(const batch::RowResult& result, std::size_t line) {
  return Json{{"row", result.number},
              {"line", line},
              {"result", batch::row_state_word(result.state)},
              {"status", result.result},
              {"tracks_differing", result.differing_tracks},
              {"detail", result.detail}};
}

}  // namespace tavex::station
