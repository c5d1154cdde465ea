// SPDX-License-Identifier: MIT
// The shared table of hex text cases (tests/data/hex_cases.json), which every
// entry point that reads hex runs: each suite takes the cases from here.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavexmsr_device.h"

namespace tavex::test {

struct HexCase {
  std::string name;
  std::string text;
  // Read: the bytes as upper-case digits, none between them.
  std::optional<std::string> bytes;
  // Refused: the code, the offset and the words after "hex text: ".
  int code = MSR_CHECK_OK;
  std::size_t offset = 0;
  std::string problem;
  friend void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }
};

inline int check_code_named(const std::string& name) {
#define TAVEX_CHECK_CODE_OF_NAME(code_name, value, words) \
  if (name == #code_name) return value;
  MSR_CHECK_CODES(TAVEX_CHECK_CODE_OF_NAME)
#undef TAVEX_CHECK_CODE_OF_NAME
  throw std::invalid_argument("hex_cases.json: no check code " + name);
}

inline std::vector<HexCase> hex_cases() {
  std::ifstream in(TAVEX_HEX_CASES);
  if (!in) throw std::runtime_error("cannot read " TAVEX_HEX_CASES);
  const nlohmann::json table = nlohmann::json::parse(in);
  std::vector<HexCase> cases;
  for (const nlohmann::json& entry : table.at("cases")) {
    HexCase c;
    c.name = entry.at("name").get<std::string>();
    c.text = entry.at("text").get<std::string>();
    if (entry.contains("bytes")) {
      c.bytes = entry.at("bytes").get<std::string>();
    } else {
      c.code = check_code_named(entry.at("code").get<std::string>());
      c.offset = entry.at("offset").get<std::size_t>();
      c.problem = entry.at("problem").get<std::string>();
    }
    cases.push_back(c);
  }
  return cases;
}

// "1B 73": the expected bytes with a space between pairs, as the tool and the
// station show raw tracks.
inline std::string spaced_pairs(const std::string& digits) {
  std::string spaced;
  for (std::size_t i = 0; i < digits.size(); i += 2) spaced += (i == 0 ? "" : " ") + digits.substr(i, 2);
  return spaced;
}

}  // namespace tavex::test
