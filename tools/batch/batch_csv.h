// SPDX-License-Identifier: MIT
// The batch file: one card a row, track1,track2,track3 (RFC 4180 quoting, a
// header row allowed), and the results file written back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card_encoder.h"

namespace tavex::batch {

struct BatchRow {
  std::size_t number = 0;              // 1 for the first row after any header
  std::size_t line = 0;                // where the row begins in the file, from 1
  Tracks tracks;                       // a field left out is empty
  std::optional<std::string> problem;  // why the row cannot be used as it is (too many fields)
};

// Parses the CSV text, in UTF-8 as spreadsheets save it: a byte-order mark
// before the first row is not part of it, and lines end in LF or CR LF.
// Lines that are empty are skipped; a first row that reads
// track1,track2,track3 (any case) is a header. Throws std::invalid_argument
// naming the line for text that does not parse (a quote left open, characters
// after a closing quote), and the row, line and column of a field that is not
// UTF-8 (or a file in UTF-16).
std::vector<BatchRow> parse_batch_csv(std::string_view text);

// One field as CSV: quoted when it holds a comma, a quote, CR or LF.
std::string csv_field(std::string_view text);

}  // namespace tavex::batch
