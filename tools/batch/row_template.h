// SPDX-License-Identifier: MIT
// Numbered runs: the rows of a job made from a pattern per track instead of
// a card list, as card software numbers cards itself (a first number, how
// many, a check digit, an expiry date).
//
// A pattern is literal text with fields in braces:
//   {seq}        the card's number, from the first number counting up
//   {seq:15}     the same, zero-padded to 15 digits (a number that needs more
//                digits refuses the run)
//   {luhn}       the Luhn check digit of every digit before it in the track
//   {date:YYMM}  the job's date, in YYYY, YY, MM and DD, with an optional
//                offset in years or months: {date:YYMM+3y}, {date:YYMM+18m}
//   {{ and }}    a brace as text
// "{seq:15}{luhn}=2912" makes "0000000000000011=2912" for card 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch_csv.h"
#include "track_checks.h"

namespace tavex::batch {

// A calendar date, for {date:...}: the day the job was made, or the one the
// user names so that a run gives the same rows on another day.
struct CivilDate {
  int year = 2000;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

// The most cards one run makes: more than any job is worked in a day, and
// few enough that the rows fit in memory.
inline constexpr std::uint64_t max_template_cards = 1'000'000;

struct RowTemplate {
  std::array<std::string, 3> patterns;  // an empty pattern leaves its track as it was
  std::uint64_t start = 1;              // the first card's {seq}
  std::optional<std::uint64_t> count;   // how many cards, or
  std::optional<std::uint64_t> end;     // the last card's {seq}, counted in
  CivilDate date;
};

// The rows of the run, numbered from 1 (line 0: they come from no file).
// Throws std::invalid_argument, in words, for a pattern that does not parse
// (naming the track and the position), a count and end given together or
// neither, a run of no cards or more than max_template_cards, and for the
// first row that cannot be written as it is: a number wider than its field,
// or tracks that the framing cannot carry or whose characters the rules
// refuse (the row, its number and the reason).
std::vector<BatchRow> expand_row_template(const RowTemplate& job, const CharacterRules& rules);

// Today in local time, or nothing when the clock cannot say.
std::optional<CivilDate> local_date_today();

// "2027-01-02" as a date, or nothing when it is not a real day.
std::optional<CivilDate> parse_civil_date(std::string_view text);

}  // namespace tavex::batch
