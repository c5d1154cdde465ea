// SPDX-License-Identifier: MIT
// The shared tables of the library's checks, which every entry point runs:
// hex text (tests/data/hex_cases.json) and what a character write can carry
// (tests/data/track_cases.json). Each suite takes the cases from here.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <array>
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

struct TrackCase {
  std::string name;
  std::array<std::string, 3> tracks;
  int code = MSR_CHECK_OK;
  int track = 0;
  int offset = 0;
  // The settings checked against, or none for the framing alone.
  std::optional<std::array<int, 3>> bits_per_character;
  // The settings as the tool's --bpc takes them: "7,5,5".
  std::string bpc_option() const {
    const std::array<int, 3>& bits = bits_per_character.value();
    return std::to_string(bits[0]) + "," + std::to_string(bits[1]) + "," + std::to_string(bits[2]);
  }
  const int* bpc_pointer() const { return bits_per_character ? bits_per_character->data() : nullptr; }
  friend void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }
};

// A track of the table: a string, a piece repeated, or a list of pieces.
inline std::string track_of(const nlohmann::json& track) {
  if (track.is_string()) return track.get<std::string>();
  if (track.is_object()) {
    std::string text;
    for (int i = 0; i < track.at("times").get<int>(); ++i) text += track.at("text").get<std::string>();
    return text;
  }
  std::string text;
  for (const nlohmann::json& piece : track) text += track_of(piece);
  return text;
}

inline std::vector<TrackCase> track_cases() {
  std::ifstream in(TAVEX_TRACK_CASES);
  if (!in) throw std::runtime_error("cannot read " TAVEX_TRACK_CASES);
  const nlohmann::json table = nlohmann::json::parse(in);
  std::vector<TrackCase> cases;
  for (const nlohmann::json& entry : table.at("cases")) {
    TrackCase c;
    c.name = entry.at("name").get<std::string>();
    for (std::size_t i = 0; i < c.tracks.size(); ++i) c.tracks[i] = track_of(entry.at("tracks").at(i));
    c.code = check_code_named(entry.at("code").get<std::string>());
    c.track = entry.at("track").get<int>();
    c.offset = entry.at("offset").get<int>();
    if (entry.contains("bits_per_character"))
      c.bits_per_character = entry.at("bits_per_character").get<std::array<int, 3>>();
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
