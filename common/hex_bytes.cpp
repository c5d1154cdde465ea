// SPDX-License-Identifier: MIT
#include "hex_bytes.h"

#include <cstdio>

#include "hex_pairs.h"
#include "tavexmsr_device.h"

namespace tavex::common {

namespace {

constexpr char digits[] = "0123456789ABCDEF";

// The code point of the UTF-8 sequence that begins text, and its length in
// bytes; a length of 0 when text does not begin with one.
struct Utf8Character {
  char32_t code_point = 0;
  std::size_t length = 0;
};

Utf8Character utf8_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead >= 0xF5 || text.size() < length) return {};
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < least[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point < 0xE000)) return {};
  return {code_point, length};
}

// The header's words for a check code; common does not link the library, so
// it reads them from the header's table as msr_check_text does.
const char* check_words(int code) {
#define TAVEX_CHECK_WORDS_CASE(name, value, words) \
  case value:                                      \
    return words;
  switch (code) { MSR_CHECK_CODES(TAVEX_CHECK_WORDS_CASE) }
#undef TAVEX_CHECK_WORDS_CASE
  return "refused";
}

std::string code_point_name(char32_t code_point) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
  return name;
}

}  // namespace

std::string hex_byte(std::uint8_t byte) { return {digits[byte >> 4], digits[byte & 0x0F]}; }

std::string hex_pairs(std::span<const std::uint8_t> bytes, std::string_view separator) {
  std::string text;
  text.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      text += separator;
    }
    text += hex_byte(bytes[i]);
  }
  return text;
}

std::string character_at(std::string_view text, std::size_t offset) {
  const auto byte = static_cast<unsigned char>(text[offset]);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + static_cast<char>(byte) + "'";
  if (byte < 0x80) return code_point_name(byte);
  const Utf8Character character = utf8_character(text.substr(offset));
  if (character.length == 0) return "byte 0x" + hex_byte(byte);
  return "'" + std::string(text.substr(offset, character.length)) + "' (" + code_point_name(character.code_point) + ")";
}

HexParse parse_hex_pairs(std::string_view text) {
  HexParse parsed;
  // Two digits make a byte: the bytes are never more than half the text.
  parsed.bytes.resize(text.size() / 2);
  const hextext::PairsRead read =
      hextext::read_hex_pairs(text.data(), text.size(), parsed.bytes.data(), parsed.bytes.size());
  parsed.bytes.resize(read.count);
  if (read.code != MSR_CHECK_OK) {
    parsed.refused_at = read.offset;
    parsed.problem =
        character_at(text, read.offset) + " at offset " + std::to_string(read.offset) + " " + check_words(read.code);
  }
  return parsed;
}

std::string quoted_bytes(std::span<const std::uint8_t> bytes) {
  std::string text = "\"";
  for (const std::uint8_t byte : bytes) {
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      text.push_back(static_cast<char>(byte));
    } else {
      text += "\\x" + hex_byte(byte);
    }
  }
  return text + "\"";
}

}  // namespace tavex::common
