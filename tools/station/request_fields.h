// SPDX-License-Identifier: MIT
// The members of an API request's JSON body, each read as the one kind of
// value it may hold and checked against what the device command takes before
// anything is sent. A number is never cut to fit, a flag is true or false and
// nothing else, and a member the route does not read is refused, so that a
// typing error in a client is told instead of taken for something else.
//
//     RequestFields fields(body);
//     const bool raw = fields.flag("raw").value_or(false);
//     const std::optional<double> timeout = fields.number("timeout", lowest, highest, "seconds");
//     if (!fields.complete()) return {400, fields.refusal()};
//
// Each reader gives nothing when the member is absent, and nothing with the
// first problem recorded when it holds something else; complete() then says
// whether every member was read and valid.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavex::station {

using Json = nlohmann::ordered_json;

class RequestFields {
 public:
  explicit RequestFields(const Json& body) : body_(body) {}

  // true or false.
  std::optional<bool> flag(const char* name);
  // A finite number from min to max; what it counts ("seconds") goes in the reason.
  std::optional<double> number(const char* name, double min, double max, const char* unit);
  // A whole number from min to max.
  std::optional<int> whole_number(const char* name, int min, int max);
  // fewest to most whole numbers, each from min to max; what says what each is.
  std::optional<std::vector<int>> whole_numbers(const char* name, std::size_t fewest, std::size_t most, int min,
                                                int max, const char* what);
  // One of words.
  std::optional<std::string> word(const char* name, const std::vector<std::string>& words);
  // A string of at most max_bytes bytes (UTF-8).
  std::optional<std::string> text(const char* name, std::size_t max_bytes);
  // A member checked elsewhere (the tracks): counted as read; null when absent.
  const Json* member(const char* name);

  // Records a problem found in a member by a check of its own.
  void refuse(const char* name, const std::string& reason);

  // True when the body is a JSON object, every member read was valid, and it
  // holds no member that was not read. Call it after the last read.
  bool complete();
  // The first problem as the API answers it: {"error": "...; nothing was
  // sent", "member": name}.
  Json refusal() const;

 private:
  const Json* find(const char* name);

  const Json& body_;
  std::vector<std::string> read_;  // the members read, in order
  std::string member_;             // of the first problem
  std::string problem_;
};

}  // namespace tavex::station
