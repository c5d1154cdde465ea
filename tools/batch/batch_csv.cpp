// SPDX-License-Identifier: MIT
#include "batch_csv.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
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
    } else if (c == '\n' || (c == '\r' && (pos == text.size() || text[pos] == '\n'))) {
      if (c == '\r' && pos < text.size()) ++pos;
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

// Where text stops being UTF-8 (an offset into it), or nothing when it is
// all UTF-8: no stray continuation byte, no sequence cut short, no overlong
// form, no surrogate, nothing above U+10FFFF.
std::optional<std::size_t> first_non_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    unsigned char low = 0x80;  // the bounds of the byte after the lead
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++pos;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return pos;
    }
    for (std::size_t index = 1; index < length; ++index) {
      if (pos + index >= text.size()) return pos;
      const auto next = static_cast<unsigned char>(text[pos + index]);
      if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xBF)) return pos;
    }
    pos += length;
  }
  return std::nullopt;
}

// A spreadsheet that cannot say what it saved the file as guesses from its
// bytes: refuse what is not UTF-8 with the cell that shows it.
void require_utf8(const Record& record, std::size_t row, std::size_t line) {
  for (std::size_t column = 0; column < record.size(); ++column) {
    const std::optional<std::size_t> at = first_non_utf8(record[column]);
    if (!at) continue;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(record[column][*at]));
    throw std::invalid_argument("row " + std::to_string(row) + " (line " + std::to_string(line) + "), column " +
                                std::to_string(column + 1) + ": byte " + std::to_string(*at + 1) + " of the field (" +
                                byte + ") is not UTF-8; save the file as CSV UTF-8");
  }
}

// The byte-order mark that spreadsheets put before a CSV in UTF-8 (not part
// of the header); a UTF-16 one means a file saved as Unicode text.
std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
  if (text.substr(0, utf8_mark.size()) == utf8_mark) return text.substr(utf8_mark.size());
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") {
    throw std::invalid_argument("the file is in UTF-16 (Unicode text); save it as CSV UTF-8");
  }
  return text;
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

std::vector<BatchRow> parse_batch_csv(std::string_view file_text) {
  const std::string_view text = without_byte_order_mark(file_text);
  std::vector<BatchRow> rows;
  std::size_t pos = 0;
  std::size_t line = 1;
  bool first = true;
  while (pos < text.size()) {
    const std::size_t record_line = line;
    const Record record = read_record(text, pos, line);
    if (record.size() == 1 && record[0].empty()) continue;
    require_utf8(record, rows.size() + 1, record_line);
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
