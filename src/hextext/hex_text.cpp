// SPDX-License-Identifier: MIT
// Hexadecimal text to bytes, with no device traffic.
#include "hextext/hex_text.h"

namespace tavex::hextext {

namespace {

constexpr unsigned char separator_value = 0x20;  // a space or a comma
constexpr unsigned char invalid_value = 0xFF;    // anything else
constexpr unsigned char max_digit_value = 15;

unsigned char hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return static_cast<unsigned char>(c - '0');
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<unsigned char>(c - 'A' + 10);
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned char>(c - 'a' + 10);
  }
  if (c == ' ' || c == ',') {
    return separator_value;
  }
  return invalid_value;
}

}  // namespace

unsigned char digit_value(const char* c) noexcept { return c == nullptr ? invalid_value : hex_value(*c); }

// Each pair is written to its output byte as it is read: the first digit's
// value at once, the whole byte once the second digit is seen. A ":" where a
// pair's digit is expected ends the text.
int bytes_of_text(const char* text, unsigned char* out) noexcept {
  if (text == nullptr || out == nullptr || *text == '\0') {
    return -1;
  }
  int count = 0;
  const char* p = text;
  while (*p != '\0' && *p != ':') {
    const unsigned char high = hex_value(*p);
    *out = high;
    if (high > max_digit_value) {
      return -1;
    }
    ++p;
    if (*p == ':') {
      break;
    }
    const unsigned char low = hex_value(*p);
    if (low > max_digit_value) {
      return -1;
    }
    *out = static_cast<unsigned char>(high * 16 + low);
    ++out;
    ++count;
    ++p;
    // One separator of any kind, then any number of spaces.
    if (*p != '\0') {
      ++p;
    }
    while (*p == ' ') {
      ++p;
    }
  }
  return count;
}

}  // namespace tavex::hextext
