// SPDX-License-Identifier: MIT
#include "station_batch_request.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "device_limits.h"
#include "row_template.h"

namespace tavex::station {

namespace {

// Rows are counted with at most nine digits, as --start-row is: more rows
// than any card list holds.
constexpr std::size_t max_row_digits = 9;

// %XX and + as a form encodes them; nothing when an escape is not two hex digits.
std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '+') {
      out += ' ';
    } else if (text[index] != '%') {
      out += text[index];
    } else {
      unsigned value = 0;
      const char* begin = text.data() + index + 1;
      if (index + 2 >= text.size() || std::from_chars(begin, begin + 2, value, 16).ptr != begin + 2) {
        return std::nullopt;
      }
      out += static_cast<char>(value);
      index += 2;
    }
  }
  return out;
}

std::optional<std::size_t> row_number(std::string_view text) {
  if (text.empty() || text.size() > max_row_digits) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
}

std::optional<bool> flag(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// "2,5-7": rows and ranges of rows, each from 1.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> row_ranges(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view item(text.data() + start, end - start);
    const std::size_t dash = item.find('-');
    const std::optional<std::size_t> first = row_number(item.substr(0, dash));
    const std::optional<std::size_t> last = dash == std::string_view::npos ? first : row_number(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ranges.emplace_back(*first, *last);
    start = end + 1;
  }
  return ranges;
}

// A card's number: at most 19 digits, which any 64-bit count holds.
std::optional<std::uint64_t> card_number(const std::string& text) {
  constexpr std::size_t max_digits = 19;
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string shown(const std::string& text) {
  constexpr std::size_t most = 40;
  return "\"" + (text.size() > most ? text.substr(0, most) + "..." : text) + "\"";
}

// A numbered run's parameter into request; the problem's words, or empty.
std::string take_run(BatchRequest& request, const std::string& name, const std::string& value) {
  if (name.size() == 6 && name.compare(0, 5, "track") == 0 && name[5] >= '1' && name[5] <= '3') {
    request.patterns[static_cast<std::size_t>(name[5] - '1')] = value;
  } else if (name == "date") {
    if (!batch::parse_civil_date(value)) return "\"date\" must be a day written as YYYY-MM-DD, not " + shown(value);
    request.date = value;
  } else {
    const std::optional<std::uint64_t> number = card_number(value);
    if (!number) return "\"" + name + "\" must be a whole number of at most 19 digits, not " + shown(value);
    (name == "start" ? request.first_number : name == "count" ? request.count : request.last_number) = *number;
  }
  return {};
}

bool run_parameter(const std::string& name) {
  return name == "track1" || name == "track2" || name == "track3" || name == "start" || name == "count" ||
         name == "end" || name == "date";
}

// One parameter into request; the problem's words, or empty.
std::string take(BatchRequest& request, const std::string& name, const std::string& value) {
  if (run_parameter(name)) return take_run(request, name, value);
  if (name == "verify" || name == "force" || name == "replace") {
    const std::optional<bool> set = flag(value);
    if (!set) return "\"" + name + "\" must be true or false, not " + shown(value);
    (name == "verify" ? request.verify : name == "force" ? request.force : request.replace) = *set;
  } else if (name == "uncertain") {
    if (value != "read" && value != "rewrite" && value != "skip") {
      return "\"uncertain\" must be read, rewrite or skip, not " + shown(value);
    }
    request.uncertain = value;
  } else if (name == "timeout") {
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    const bool number = !value.empty() && end == value.c_str() + value.size();
    if (!number || batch::card_timeout_problem(seconds)) {
      return "\"timeout\" must be a number " + batch::card_timeout_range() + ", not " + shown(value);
    }
    request.timeout_s = seconds;
  } else if (name == "start_row") {
    const std::optional<std::size_t> row = row_number(value);
    if (!row)
      return "\"start_row\" must be a row number (rows count from 1, the first after any header), not " + shown(value);
    request.start_row = *row;
  } else if (name == "rows") {
    request.rows = row_ranges(value);
    if (!request.rows) {
      return "\"rows\" must list row numbers and ranges, such as 2,5-7 (rows count from 1), not " + shown(value);
    }
  } else {
    return "unknown parameter " + shown(name) +
           ": this request takes verify, timeout, start_row, rows, force, uncertain, replace, and for a numbered run "
           "track1, track2, track3, start, count, end, date";
  }
  return {};
}

}  // namespace

BatchRequestParse parse_batch_query(std::string_view query) {
  BatchRequestParse parse;
  parse.request.timeout_s = batch::default_card_timeout_s;
  std::vector<std::string> seen;
  std::size_t start = 0;
  while (start < query.size() && parse.problem.empty()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    const std::optional<std::string> name = decoded(item.substr(0, equals));
    const std::optional<std::string> value =
        decoded(equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
    if (!name || !value) {
      parse.problem = "the query holds a % that is not followed by two hex digits";
    } else if (std::find(seen.begin(), seen.end(), *name) != seen.end()) {
      parse.problem = "the parameter " + shown(*name) + " is given twice";
    } else {
      seen.push_back(*name);
      parse.problem = take(parse.request, *name, *value);
    }
  }
  return parse;
}

bool BatchRequest::numbered() const {
  return !patterns[0].empty() || !patterns[1].empty() || !patterns[2].empty() || first_number || count || last_number ||
         !date.empty();
}

bool selects(const BatchRequest& request, std::size_t row) {
  if (!request.rows) return true;
  for (const auto& [first, last] : *request.rows) {
    if (row >= first && row <= last) return true;
  }
  return false;
}

}  // namespace tavex::station
