// SPDX-License-Identifier: MIT
// The words of a batch's progress that the tool's batch and the station's
// page share, in one place: the counts (the tool prints them at its end, the
// page shows them as the rows go) and the swipe each step asks for.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "batch_engine.h"

namespace tavex::batch {

// What a row came to, for the counts: a row interrupted, timed out or not
// run yet is left (to do again); one before --start-row is not counted.
enum class CountedAs { verified, written, refused, verify_failed, device_error, left, not_counted };

inline constexpr std::size_t count_kinds = 6;

// The words of each count, in the order they are shown: "verified",
// "written", "refused", "verify failed", "device error", "left".
const std::array<const char*, count_kinds>& count_words() noexcept;

CountedAs counted_as(RowState state) noexcept;

// The rows of each kind, in the order of count_words().
std::array<std::size_t, count_kinds> count_rows(const std::vector<RowResult>& results);

// "2 verified, 0 written, 1 refused, 1 verify failed, 0 device error, 3 left"
std::string counts_line(const std::array<std::size_t, count_kinds>& counts);

// "swipe a card to write it", "swipe the card again to verify it"
const char* swipe_words(SwipeStep step) noexcept;

}  // namespace tavex::batch
