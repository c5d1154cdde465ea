// SPDX-License-Identifier: MIT
#include "card_file.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <cerrno>

namespace tavex::emulator {

namespace {

constexpr const char* track_names[] = {"track1", "track2", "track3"};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error("card file " + path + ": " + what);
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Pairs of hexadecimal digits, with white space allowed between pairs.
std::vector<std::uint8_t> record_of_hex(const std::string& path, const char* track, std::string_view text) {
  std::vector<std::uint8_t> record;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    const int high = hex_digit(text[i]);
    const int low = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      fail(path, std::string(track) + ": \"" + std::string(text.substr(i, 2)) + "\" at character " +
                     std::to_string(i + 1) + " is not a pair of hexadecimal digits");
    }
    record.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  if (record.size() > max_record_bytes) {
    fail(path, std::string(track) + " holds " + std::to_string(record.size()) + " bytes, at most " +
                   std::to_string(max_record_bytes) + " fit on a track");
  }
  return record;
}

std::string hex_of_record(const std::vector<std::uint8_t>& record) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : record) {
    if (!text.empty()) {
      text.push_back(' ');
    }
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

}  // namespace

Card load_card_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) {
      return Card{};
    }
    fail(path, std::generic_category().message(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    fail(path, "could not be read");
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::parse_error& e) {
    fail(path, std::string("not valid JSON (") + e.what() + ")");
  }
  if (!document.is_object()) {
    fail(path, "expected a JSON object with the members track1, track2 and track3");
  }
  for (const auto& [key, value] : document.items()) {
    if (key != track_names[0] && key != track_names[1] && key != track_names[2]) {
      fail(path, "unknown member \"" + key + "\" (expected track1, track2 and track3)");
    }
  }
  Card card;
  for (std::size_t t = 0; t < card.size(); ++t) {
    const auto member = document.find(track_names[t]);
    if (member == document.end()) {
      fail(path, std::string("the member ") + track_names[t] + " is missing");
    }
    if (!member->is_string()) {
      fail(path, std::string(track_names[t]) + " must be a string of hexadecimal byte pairs, such as \"D1 8C\"");
    }
    card[t] = record_of_hex(path, track_names[t], member->get_ref<const std::string&>());
  }
  return card;
}

std::string card_file_text(const Card& card) {
  nlohmann::ordered_json document;
  for (std::size_t t = 0; t < card.size(); ++t) {
    document[track_names[t]] = hex_of_record(card[t]);
  }
  return document.dump(2) + "\n";
}

void save_card_file(const std::string& path, const Card& card) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      fail(path, "could not write " + temporary + ": " + std::generic_category().message(errno));
    }
    out << card_file_text(card);
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      fail(path, "could not write " + temporary);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    fail(path, "could not replace it: " + std::generic_category().message(error));
  }
}

}  // namespace tavex::emulator
