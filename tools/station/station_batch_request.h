// SPDX-License-Identifier: MIT
// The parameters of POST /api/batch, in its query (the body is the card
// list as it is): verify, timeout, start_row, rows and force, each read as
// the one kind of value it may hold, a parameter the request does not take
// refused by name, and nothing sent for any of it. A numbered run takes
// the place of the card list with track1 to track3 (the patterns), start,
// count or end, and date (row_template.h), and an empty body. With a
// journal, uncertain says what becomes of the rows whose write was cut off
// (read: the card is swiped once to see; rewrite; skip), and replace=true
// starts the batch in place of an unfinished one that the journal holds.
//
//     POST /api/batch?verify=true&timeout=20&start_row=3&rows=2,5-7&force=false
//     POST /api/batch?verify=true&track2=%7Bseq%3A15%7D%7Bluhn%7D%3D2912&start=1&count=100
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavex::station {

struct BatchRequest {
  bool verify = false;
  double timeout_s = 0;       // the default card time-out unless given
  std::size_t start_row = 1;  // rows before it are skipped
  // Only these rows (numbered as in the card list, from 1), in ranges from
  // first to last; every row when absent.
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> rows;
  bool force = false;              // characters the tracks' bits per character do not record, sent anyway
  std::string uncertain = "read";  // read, rewrite or skip
  bool replace = false;

  // A numbered run: its patterns, numbers and date as given (the date
  // checked, or empty for today).
  std::array<std::string, 3> patterns;
  std::optional<std::uint64_t> first_number;
  std::optional<std::uint64_t> count;
  std::optional<std::uint64_t> last_number;
  std::string date;
  // True when any run parameter was given: the run replaces the card list.
  bool numbered() const;
};

// The request, or the words of the first problem with its parameter named
// ("\"verify\" must be true or false, not \"yes\"").
struct BatchRequestParse {
  BatchRequest request;
  std::string problem;  // empty when it parsed
};

BatchRequestParse parse_batch_query(std::string_view query);

// Whether row (from 1) is one that request runs.
bool selects(const BatchRequest& request, std::size_t row);

}  // namespace tavex::station
