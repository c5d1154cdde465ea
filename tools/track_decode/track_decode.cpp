// SPDX-License-Identifier: MIT
#include "track_decode.h"

#include <algorithm>
#include <cctype>

namespace tavex::track_decode {

namespace {

// The layout's limits: the account number is at most 19 digits, the name on
// track 1 is 2 to 26 characters, the expiry date YYMM, the service code 3
// digits; whole tracks hold at most 79 (track 1) and 40 (track 2) characters.
constexpr std::size_t max_account_digits = 19;
constexpr std::size_t min_name_length = 2;
constexpr std::size_t max_name_length = 26;
constexpr std::size_t expiry_length = 4;
constexpr std::size_t service_code_length = 3;
constexpr std::size_t max_track1_length = 79;
constexpr std::size_t max_track2_length = 40;
constexpr char track1_format_code = 'B';
constexpr char track1_separator = '^';
constexpr char track2_separator = '=';

bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DecodedTrack other(std::string reason) {
  DecodedTrack decoded;
  decoded.layout = Layout::other;
  decoded.reason = std::move(reason);
  return decoded;
}

std::string_view strip_sentinels(std::string_view track, char start) {
  if (!track.empty() && track.front() == start) track.remove_prefix(1);
  if (!track.empty() && track.back() == '?') track.remove_suffix(1);
  return track;
}

std::optional<std::string> account_number_problem(std::string_view digits) {
  if (digits.empty()) return "the account number is empty";
  if (digits.size() > max_account_digits) {
    return "the account number has " + std::to_string(digits.size()) + " digits, more than 19";
  }
  if (!is_digits(digits)) return "the account number holds a character that is not a digit";
  return std::nullopt;
}

// The part after the account number (and the name): expiry date, service code
// and discretionary data, where a separator stands in for a field left out and
// a track that ends early leaves the remaining fields out.
std::optional<std::string> read_tail(std::string_view tail, char separator, FinancialFields& fields) {
  const auto take_field = [&](std::size_t length, std::string& field, const char* what) -> std::optional<std::string> {
    if (tail.empty()) return std::nullopt;
    if (tail.front() == separator) {
      tail.remove_prefix(1);
      return std::nullopt;
    }
    if (tail.size() < length || !is_digits(tail.substr(0, length))) {
      return std::string("the ") + what + " is not " + std::to_string(length) + " digits";
    }
    field = std::string(tail.substr(0, length));
    tail.remove_prefix(length);
    return std::nullopt;
  };
  if (auto problem = take_field(expiry_length, fields.expiry, "expiry date")) return problem;
  if (!fields.expiry.empty()) {
    const int month = std::stoi(fields.expiry.substr(2));
    if (month < 1 || month > 12) return "the expiry date's month " + fields.expiry.substr(2) + " is not a month";
  }
  if (auto problem = take_field(service_code_length, fields.service_code, "service code")) return problem;
  fields.discretionary = std::string(tail);
  return std::nullopt;
}

DecodedTrack financial(FinancialFields fields) {
  fields.luhn_valid = luhn_valid(fields.account_number);
  DecodedTrack decoded;
  decoded.layout = Layout::financial;
  decoded.fields = std::move(fields);
  return decoded;
}

}  // namespace

DecodedTrack decode_track1(std::string_view track) {
  track = strip_sentinels(track, '%');
  if (track.empty()) return {};
  if (track.size() > max_track1_length) return other("the track is longer than 79 characters");
  if (track.front() != track1_format_code) return other("track 1 does not begin with the format code B");
  track.remove_prefix(1);
  const std::size_t name_start = track.find(track1_separator);
  if (name_start == std::string_view::npos) return other("no separator \"^\" after the account number");
  const std::size_t name_end = track.find(track1_separator, name_start + 1);
  if (name_end == std::string_view::npos) return other("no separator \"^\" after the name");
  FinancialFields fields;
  fields.account_number = std::string(track.substr(0, name_start));
  if (auto problem = account_number_problem(fields.account_number)) return other(*problem);
  fields.name = std::string(track.substr(name_start + 1, name_end - name_start - 1));
  if (fields.name.size() < min_name_length || fields.name.size() > max_name_length) {
    return other("the name has " + std::to_string(fields.name.size()) + " characters, not 2 to 26");
  }
  if (auto problem = read_tail(track.substr(name_end + 1), track1_separator, fields)) return other(*problem);
  return financial(std::move(fields));
}

DecodedTrack decode_track2(std::string_view track) {
  track = strip_sentinels(track, ';');
  if (track.empty()) return {};
  if (track.size() > max_track2_length) return other("the track is longer than 40 characters");
  const std::size_t separator = track.find(track2_separator);
  if (separator == std::string_view::npos) return other("no separator \"=\" after the account number");
  FinancialFields fields;
  fields.account_number = std::string(track.substr(0, separator));
  if (auto problem = account_number_problem(fields.account_number)) return other(*problem);
  if (auto problem = read_tail(track.substr(separator + 1), track2_separator, fields)) return other(*problem);
  return financial(std::move(fields));
}

bool luhn_valid(std::string_view digits) {
  if (digits.empty() || !is_digits(digits)) return false;
  int sum = 0;
  bool double_it = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int value = *it - '0';
    if (double_it) {
      value *= 2;
      if (value > 9) value -= 9;
    }
    sum += value;
    double_it = !double_it;
  }
  return sum % 10 == 0;
}

std::string mask_account_number(std::string_view digits) {
  constexpr std::size_t shown_first = 6;
  constexpr std::size_t shown_last = 4;
  std::string masked(digits.size(), '*');
  if (digits.size() <= shown_last) return masked;
  const std::size_t first = digits.size() > shown_first + shown_last ? shown_first : 0;
  std::copy_n(digits.begin(), first, masked.begin());
  std::copy(digits.end() - shown_last, digits.end(), masked.end() - shown_last);
  return masked;
}

}  // namespace tavex::track_decode
