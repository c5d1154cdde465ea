// SPDX-License-Identifier: MIT
#include "batch_csv.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tavex::batch {

namespace {

using Record = std::vector<std::string>;

// Reads one record from text at pos (moved past it and its line end); line
// counts the line breaks passed, quoted ones included.
Record read_record(std::string_view text, std::size_t& pos, std::size_t& line) {
  Record record(1);
  bool quoted = false;
  bool after_quote = false;
  const std::size_t start_line = line;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (quoted) {
      if (c == '"' && pos < text.size() && text[pos] == '"') {
        record.back() += '"';
        ++pos;
      } else if (c == '"') {
        quoted = false;
        after_quote = true;
      } else {
        if (c == '\n') ++line;
        record.back() += c;
      }
      continue;
    }
    if (c == ',') {
      record.emplace_back();
      after_quote = false;
    } else if (c == '\n' || (c == '\r' && pos < text.size() && text[pos] == '\n')) {
      if (c == '\r') ++pos;
      ++line;
      return record;
    } else if (after_quote) {
      throw std::invalid_argument("line " + std::to_string(line) + ": characters after a closing quote");
    } else if (c == '"' && record.back().empty()) {
      quoted = true;
    } else {
      record.back() += c;
    }
  }
  if (quoted) throw std::invalid_argument("line " + std::to_string(start_line) + ": a quoted field is not closed");
  ++line;
  return record;
}

bool is_header(const Record& record) {
  static const char* const names[] = {"track1", "track2", "track3"};
  if (record.size() != 3) return false;
  for (std::size_t index = 0; index < 3; ++index) {
    std::string field = record[index];
    std::transform(field.begin(), field.end(), field.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (field != names[index]) return false;
  }
  return true;
}

}  // namespace

std::vector<BatchRow> parse_batch_csv(std::string_view text) {
  std::vector<BatchRow> rows;
  std::size_t pos = 0;
  std::size_t line = 1;
  bool first = true;
  while (pos < text.size()) {
    const std::size_t record_line = line;
    const Record record = read_record(text, pos, line);
    if (record.size() == 1 && record[0].empty()) continue;
    if (first && is_header(record)) {
      first = false;
      continue;
    }
    first = false;
    BatchRow row;
    row.number = rows.size() + 1;
    row.line = record_line;
    for (std::size_t index = 0; index < std::min<std::size_t>(record.size(), 3); ++index) {
      row.tracks[index] = record[index];
    }
    if (record.size() > 3) {
      row.problem = "the row has " + std::to_string(record.size()) + " fields; a card has 3 tracks";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace tavex::batch
