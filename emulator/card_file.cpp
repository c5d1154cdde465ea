// SPDX-License-Identifier: MIT
#include "card_file.h"

#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string_view>

#include "hex_bytes.h"
#include "regular_file.h"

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
  // A FIFO or a device node is refused unopened: the open would wait for
  // ever on a FIFO, and a device's bytes are no card.
  std::string text;
  try {
    text = common::read_regular_file(path).text;
  } catch (const common::FileError& error) {
    if (error.kind() == common::FileError::Kind::missing) {
      return Card{};
    }
    fail(path, error.what());
  }
  const nlohmann::json document = parse_document(path, text);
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
  static_assert(std::tuple_size_v<Card> == std::size(track_names));
  for (std::size_t t = 0; t < std::size(track_names); ++t) {
    document[track_names[t]] = common::hex_pairs(card[t]);
  }
  return document.dump(2) + "\n";
}

void save_card_file(const std::string& path, const Card& card) {
  try {
    common::replace_regular_file(path, card_file_text(card));
  } catch (const common::FileError& error) {
    fail(path, error.what());
  }
}

}  // namespace tavex::emulator
