// SPDX-License-Identifier: MIT
#include "batch_words.h"

namespace tavex::batch {

const std::array<const char*, count_kinds>& count_words() noexcept {
  static const std::array<const char*, count_kinds> words = {"verified",      "written",      "refused",
                                                             "verify failed", "device error", "left"};
  return words;
}

CountedAs counted_as(RowState state) noexcept {
  switch (state) {
    case RowState::verified:
      return CountedAs::verified;
    case RowState::written:
      return CountedAs::written;
    case RowState::refused:
      return CountedAs::refused;
    case RowState::mismatch:
      return CountedAs::verify_failed;
    case RowState::device_error:
      return CountedAs::device_error;
    case RowState::timed_out:
    case RowState::interrupted:
    case RowState::not_run:
    case RowState::uncertain:  // left for the next run, which settles it first
      return CountedAs::left;
    case RowState::skipped:
      break;
  }
  return CountedAs::not_counted;
}

std::array<std::size_t, count_kinds> count_rows(const std::vector<RowResult>& results) {
  std::array<std::size_t, count_kinds> counts{};
  for (const RowResult& result : results) {
    const auto kind = static_cast<std::size_t>(counted_as(result.state));
    if (kind < count_kinds) ++counts[kind];
  }
  return counts;
}

std::string counts_line(const std::array<std::size_t, count_kinds>& counts) {
  std::string line;
  for (std::size_t kind = 0; kind < count_kinds; ++kind) {
    if (kind > 0) line += ", ";
    line += std::to_string(counts[kind]) + " " + count_words()[kind];
  }
  return line;
}

const char* swipe_words(SwipeStep step) noexcept {
  return step == SwipeStep::write ? "swipe a card to write it" : "swipe the card again to verify it";
}

}  // namespace tavex::batch
