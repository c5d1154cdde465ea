// SPDX-License-Identifier: MIT
#include "hex_bytes.h"

namespace tavex::common {

namespace {

constexpr char digits[] = "0123456789ABCDEF";

bool is_white_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c) noexcept {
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

HexParse parse_hex_pairs(std::string_view text) {
  HexParse parsed;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_white_space(text[i])) {
      ++i;
      continue;
    }
    const int high = hex_digit_value(text[i]);
    const int low = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      parsed.bad_pair_at = i;
      return parsed;
    }
    parsed.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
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
