// SPDX-License-Identifier: MIT
#include "row_template.h"

#include <ctime>
#include <mutex>
#include <stdexcept>
#include <variant>

namespace tavex::batch {

namespace {

struct SequenceField {
  std::size_t width = 0;  // 0: as many digits as the number has
};
struct LuhnField {};
struct DateField {
  std::vector<std::string> parts;  // "YYYY", "YY", "MM", "DD" or literal text
  int months_later = 0;
};
using Segment = std::variant<std::string, SequenceField, LuhnField, DateField>;

constexpr std::size_t max_sequence_width = 19;  // the digits of the largest number counted

[[noreturn]] void refuse_pattern(int track, std::size_t position, const std::string& why) {
  throw std::invalid_argument("track " + std::to_string(track) + " pattern, position " + std::to_string(position) +
                              ": " + why);
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "YYMM+3y": the date's parts and its offset in months.
DateField parse_date_field(std::string_view format, int track, std::size_t position) {
  DateField field;
  const std::size_t plus = format.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view offset = format.substr(plus + 1);
    const std::string_view amount = offset.substr(0, offset.empty() ? 0 : offset.size() - 1);
    const char unit = offset.empty() ? '\0' : offset.back();
    if (!all_digits(amount) || amount.size() > 4 || (unit != 'y' && unit != 'm')) {
      refuse_pattern(
          track, position,
          "the date's offset \"+" + std::string(offset) + "\" is not a number of years or months, such as +3y or +18m");
    }
    field.months_later = std::stoi(std::string(amount)) * (unit == 'y' ? 12 : 1);
    format = format.substr(0, plus);
  }
  static constexpr std::string_view tokens[] = {"YYYY", "YY", "MM", "DD"};
  while (!format.empty()) {
    bool matched = false;
    for (std::string_view token : tokens) {
      if (format.substr(0, token.size()) == token) {
        field.parts.emplace_back(token);
        format.remove_prefix(token.size());
        matched = true;
        break;
      }
    }
    if (matched) continue;
    const char next = format.front();
    if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z')) {
      refuse_pattern(track, position,
                     std::string("the date's format holds '") + next + "': it takes YYYY, YY, MM, DD and other marks");
    }
    field.parts.emplace_back(1, next);
    format.remove_prefix(1);
  }
  if (field.parts.empty()) refuse_pattern(track, position, "{date:} needs a format, such as {date:YYMM}");
  return field;
}

Segment parse_field(std::string_view body, int track, std::size_t position) {
  if (body == "seq") return SequenceField{};
  if (body.substr(0, 4) == "seq:") {
    const std::string_view width = body.substr(4);
    if (!all_digits(width) || width.size() > 2 || std::stoul(std::string(width)) < 1 ||
        std::stoul(std::string(width)) > max_sequence_width) {
      refuse_pattern(track, position,
                     "the width in {" + std::string(body) + "} is not a number of digits from 1 to " +
                         std::to_string(max_sequence_width));
    }
    return SequenceField{std::stoul(std::string(width))};
  }
  if (body == "luhn") return LuhnField{};
  if (body.substr(0, 5) == "date:") return parse_date_field(body.substr(5), track, position);
  refuse_pattern(track, position,
                 "{" + std::string(body) +
                     "} is not a field: the fields are {seq}, {seq:WIDTH}, {luhn} and "
                     "{date:FORMAT}; write a brace as text as {{ or }}");
}

void add_literal(std::vector<Segment>& segments, char character) {
  if (segments.empty() || !std::holds_alternative<std::string>(segments.back())) segments.emplace_back(std::string());
  std::get<std::string>(segments.back()) += character;
}

std::vector<Segment> parse_pattern(std::string_view pattern, int track) {
  std::vector<Segment> segments;
  for (std::size_t index = 0; index < pattern.size(); ++index) {
    const char character = pattern[index];
    const bool doubled = index + 1 < pattern.size() && pattern[index + 1] == character;
    if ((character == '{' || character == '}') && doubled) {
      add_literal(segments, character);
      ++index;
    } else if (character == '}') {
      refuse_pattern(track, index + 1, "a '}' closes no field; write a brace as text as }}");
    } else if (character == '{') {
      const std::size_t close = pattern.find('}', index);
      if (close == std::string_view::npos) refuse_pattern(track, index + 1, "a '{' is never closed");
      segments.push_back(parse_field(pattern.substr(index + 1, close - index - 1), track, index + 1));
      index = close;
    } else {
      add_literal(segments, character);
    }
  }
  return segments;
}

char luhn_digit(std::string_view text) {
  int sum = 0;
  bool doubled = true;  // the digit next to the check digit is doubled
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    if (*it < '0' || *it > '9') continue;
    int digit = *it - '0';
    if (doubled) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
    sum += digit;
    doubled = !doubled;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::string two_digits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

std::string format_date(const DateField& field, CivilDate date) {
  const int months = date.year * 12 + (date.month - 1) + field.months_later;
  date.year = months / 12;
  date.month = months % 12 + 1;
  if (date.day > days_in_month(date.year, date.month)) date.day = days_in_month(date.year, date.month);
  std::string text;
  for (const std::string& part : field.parts) {
    if (part == "YYYY") {
      text += std::to_string(date.year);
    } else if (part == "YY") {
      text += two_digits(date.year % 100);
    } else if (part == "MM") {
      text += two_digits(date.month);
    } else if (part == "DD") {
      text += two_digits(date.day);
    } else {
      text += part;
    }
  }
  return text;
}

// One track of card `number`, or nothing when the number is wider than its field.
std::optional<std::string> expand_track(const std::vector<Segment>& segments, std::uint64_t number, CivilDate date) {
  const std::string digits = std::to_string(number);
  std::string text;
  for (const Segment& segment : segments) {
    if (const auto* literal = std::get_if<std::string>(&segment)) {
      text += *literal;
    } else if (const auto* sequence = std::get_if<SequenceField>(&segment)) {
      if (sequence->width != 0 && digits.size() > sequence->width) return std::nullopt;
      text.append(sequence->width > digits.size() ? sequence->width - digits.size() : 0, '0');
      text += digits;
    } else if (std::holds_alternative<LuhnField>(segment)) {
      text += luhn_digit(text);
    } else {
      text += format_date(std::get<DateField>(segment), date);
    }
  }
  return text;
}

std::uint64_t card_count(const RowTemplate& job) {
  if (job.count.has_value() == job.end.has_value()) {
    throw std::invalid_argument("a numbered run takes how many cards (--count) or the last number (--end), not " +
                                std::string(job.count ? "both" : "neither"));
  }
  if (job.end && *job.end < job.start) {
    throw std::invalid_argument("the last number " + std::to_string(*job.end) + " is before the first, " +
                                std::to_string(job.start));
  }
  const std::uint64_t cards = job.count ? *job.count : *job.end - job.start + 1;  // end == max wraps to 0: refused
  if (cards == 0 || cards > max_template_cards) {
    throw std::invalid_argument("a numbered run makes 1 to " + std::to_string(max_template_cards) + " cards, not " +
                                (cards == 0 && !job.count ? "that many" : std::to_string(cards)));
  }
  if (job.start > UINT64_MAX - (cards - 1)) throw std::invalid_argument("the numbers would run past the largest");
  return cards;
}

}  // namespace

std::vector<BatchRow> expand_row_template(const RowTemplate& job, const CharacterRules& rules) {
  std::array<std::vector<Segment>, 3> segments;
  bool any = false;
  for (int track = 0; track < 3; ++track) {
    const auto slot = static_cast<std::size_t>(track);
    segments[slot] = parse_pattern(job.patterns[slot], track + 1);
    any = any || !job.patterns[slot].empty();
  }
  if (!any) throw std::invalid_argument("a numbered run needs a pattern for at least one track");
  const std::uint64_t cards = card_count(job);
  std::vector<BatchRow> rows;
  rows.reserve(static_cast<std::size_t>(cards));  // at most max_template_cards
  for (std::uint64_t index = 0; index < cards; ++index) {
    const std::uint64_t number = job.start + index;
    BatchRow row;
    row.number = static_cast<std::size_t>(index + 1);
    const std::string where = "row " + std::to_string(row.number) + " (number " + std::to_string(number) + ")";
    for (int track = 0; track < 3; ++track) {
      std::optional<std::string> text = expand_track(segments[static_cast<std::size_t>(track)], number, job.date);
      if (!text) {
        throw std::invalid_argument(where + ": track " + std::to_string(track + 1) +
                                    ": the number needs more digits than its field holds");
      }
      row.tracks[static_cast<std::size_t>(track)] = std::move(*text);
    }
    if (std::optional<std::string> problem = write_problem(row.tracks, rules)) {
      throw std::invalid_argument(where + " cannot be written: " + *problem);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<CivilDate> local_date_today() {
  // std::localtime fills one buffer for the whole process: the lock keeps
  // two runs made at once (the station's threads) from sharing it.
  static std::mutex clock_mutex;
  std::lock_guard<std::mutex> lock(clock_mutex);
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return std::nullopt;
  return CivilDate{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

std::optional<CivilDate> parse_civil_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !all_digits(text.substr(0, 4)) ||
      !all_digits(text.substr(5, 2)) || !all_digits(text.substr(8, 2))) {
    return std::nullopt;
  }
  CivilDate date{std::stoi(std::string(text.substr(0, 4))), std::stoi(std::string(text.substr(5, 2))),
                 std::stoi(std::string(text.substr(8, 2)))};
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month)) {
    return std::nullopt;
  }
  return date;
}

}  // namespace tavex::batch
