// SPDX-License-Identifier: MIT
#include "card_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "hex_bytes.h"

namespace tavex::emulator {

namespace {

constexpr const char* track_names[] = {"track1", "track2", "track3"};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error("card file " + path + ": " + what);
}

// Hex text by the grammar of everything a user types as hex (pairs of
// digits, optionally separated by spaces and tabs).
std::vector<std::uint8_t> record_of_hex(const std::string& path, const char* track, std::string_view text) {
  common::HexParse parsed = common::parse_hex_pairs(text);
  if (parsed.refused_at) {
    fail(path, std::string(track) + ": hex text: " + parsed.problem);
  }
  if (parsed.bytes.size() > max_record_bytes) {
    fail(path, std::string(track) + " holds " + std::to_string(parsed.bytes.size()) + " bytes, at most " +
                   std::to_string(max_record_bytes) + " fit on a track");
  }
  return std::move(parsed.bytes);
}

// The document of a card file's text. A member named twice is refused: JSON
// parsers differ on which of the two counts, so the file says nothing clear.
nlohmann::json parse_document(const std::string& path, const std::string& text) {
  std::vector<std::set<std::string>> keys_per_object;
  std::string duplicate;
  const nlohmann::json::parser_callback_t check_keys = [&](int, nlohmann::json::parse_event_t event,
                                                           nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        keys_per_object.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        keys_per_object.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!keys_per_object.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text, check_keys);
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number too large to hold
    fail(path, std::string("not valid JSON (") + e.what() + ")");
  }
  if (!duplicate.empty()) {
    fail(path, "the member \"" + duplicate + "\" appears more than once");
  }
  return document;
}

}  // namespace

Card load_card_file(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    fail(path, "is a directory; a card file is a JSON file, such as " +
                   (std::filesystem::path(path) / "card.json").string() + ", created at the first change");
  }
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
  const nlohmann::json document = parse_document(path, text.str());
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
    document[track_names[t]] = common::hex_pairs(card[t]);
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
  // std::filesystem's rename replaces a file that is there on Windows too,
  // where the C library's rename refuses to.
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::remove(temporary.c_str());
    fail(path, "could not replace it: " + error.message());
  }
}

}  // namespace tavex::emulator
