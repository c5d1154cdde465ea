// SPDX-License-Identifier: MIT
#include "request_fields.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tavex::station {

namespace {

// How much of a refused value or member name an answer repeats.
constexpr std::size_t shown_characters = 40;

// The value as JSON, cut short at a character's start: the answer is JSON
// too, and half a UTF-8 sequence would make it unwritable.
std::string shown(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() <= shown_characters) return text;
  std::size_t end = shown_characters;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

std::string quoted(const std::string& name) { return shown(Json(name)); }

std::string number_text(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string range_text(double min, double max) { return "from " + number_text(min) + " to " + number_text(max); }

// A JSON number as a whole number from min to max. Compared as a double, so
// that no integer is cut to fit first: 4294967298 is out of range, not 2.
bool whole_in_range(const Json& value, int min, int max, int& out) {
  if (!value.is_number()) return false;
  const double number = value.get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number || number < min || number > max) return false;
  out = static_cast<int>(number);
  return true;
}

}  // namespace

const Json* RequestFields::find(const char* name) {
  if (std::find(read_.begin(), read_.end(), name) == read_.end()) read_.emplace_back(name);
  if (!body_.is_object()) return nullptr;
  const auto found = body_.find(name);
  return found == body_.end() ? nullptr : &*found;
}

void RequestFields::refuse(const char* name, const std::string& reason) {
  if (!problem_.empty()) return;  // the first problem is the one told
  member_ = name;
  problem_ = reason;
}

std::optional<bool> RequestFields::flag(const char* name) {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) {
    refuse(name, quoted(name) + " must be true or false, not " + shown(*value));
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<double> RequestFields::number(const char* name, double min, double max, const char* unit) {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  // NaN fails every comparison, so finiteness is asked first.
  if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < min ||
      value->get<double>() > max) {
    refuse(name, quoted(name) + " must be a number of " + unit + " " + range_text(min, max) + ", not " + shown(*value));
    return std::nullopt;
  }
  return value->get<double>();
}

std::optional<int> RequestFields::whole_number(const char* name, int min, int max) {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  int number = 0;
  if (!whole_in_range(*value, min, max, number)) {
    refuse(name, quoted(name) + " must be a whole number " + range_text(min, max) + ", not " + shown(*value));
    return std::nullopt;
  }
  return number;
}

std::optional<std::vector<int>> RequestFields::whole_numbers(const char* name, std::size_t fewest, std::size_t most,
                                                             int min, int max, const char* what) {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  const std::string count =
      fewest == most ? std::to_string(fewest) : std::to_string(fewest) + " to " + std::to_string(most);
  const std::string wanted =
      quoted(name) + " must be a list of " + count + " whole numbers " + range_text(min, max) + " (" + what + ")";
  if (!value->is_array() || value->size() < fewest || value->size() > most) {
    refuse(name, wanted + ", not " + shown(*value));
    return std::nullopt;
  }
  std::vector<int> numbers;
  for (std::size_t index = 0; index < value->size(); ++index) {
    int number = 0;
    if (!whole_in_range((*value)[index], min, max, number)) {
      refuse(name, wanted + "; item " + std::to_string(index + 1) + " is " + shown((*value)[index]));
      return std::nullopt;
    }
    numbers.push_back(number);
  }
  return numbers;
}

std::optional<std::string> RequestFields::word(const char* name, const std::vector<std::string>& words) {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  for (const std::string& word : words) {
    if (*value == word) return word;
  }
  std::string list;
  for (const std::string& word : words) list += (list.empty() ? "" : ", ") + quoted(word);
  refuse(name, quoted(name) + " must be one of " + list + ", not " + shown(*value));
  return std::nullopt;
}

std::optional<std::string> RequestFields::text(const char* name, std::size_t max_bytes) {
  const Json* value = find(name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string() || value->get_ref<const std::string&>().size() > max_bytes) {
    refuse(name,
           quoted(name) + " must be a string of at most " + std::to_string(max_bytes) + " bytes, not " + shown(*value));
    return std::nullopt;
  }
  return value->get<std::string>();
}

const Json* RequestFields::member(const char* name) { return find(name); }

bool RequestFields::complete() {
  if (!body_.is_object()) {
    refuse("", "the request body is not a JSON object");
    return false;
  }
  for (const auto& item : body_.items()) {
    if (std::find(read_.begin(), read_.end(), item.key()) != read_.end()) continue;
    std::string known;
    for (const std::string& name : read_) known += (known.empty() ? "" : ", ") + quoted(name);
    refuse(item.key().c_str(), "unknown member " + quoted(item.key()) + ": this request takes " +
                                   (known.empty() ? std::string("no members") : known));
    break;
  }
  return problem_.empty();
}

Json RequestFields::refusal() const { return Json{{"error", problem_ + "; nothing was sent"}, {"member", member_}}; }

}  // namespace tavex::station
