// SPDX-License-Identifier: MIT
#include "hex_pairs.h"

#include "tavexmsr_device.h"

namespace tavex::hextext {

namespace {

constexpr int not_a_digit = -1;

int digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return not_a_digit;
}

bool blank(char c) noexcept { return c == ' ' || c == '\t'; }

}  // namespace

PairsRead read_hex_pairs(const char* text, std::size_t length, unsigned char* out, std::size_t capacity) noexcept {
  PairsRead read{MSR_CHECK_OK, 0, length};
  std::size_t at = 0;
  while (at < length) {
    if (blank(text[at])) {
      ++at;
      continue;
    }
    const int high = digit(text[at]);
    if (high == not_a_digit) return {MSR_HEX_NOT_A_DIGIT, read.count, at};
    if (at + 1 == length || blank(text[at + 1])) return {MSR_HEX_LONE_DIGIT, read.count, at};
    const int low = digit(text[at + 1]);
    if (low == not_a_digit) return {MSR_HEX_NOT_A_DIGIT, read.count, at + 1};
    if (read.count == capacity) return {MSR_HEX_NO_ROOM, read.count, at};
    out[read.count++] = static_cast<unsigned char>(high * 16 + low);
    at += 2;
  }
  return read;
}

}  // namespace tavex::hextext
