// SPDX-License-Identifier: MIT
// The two hex text helpers on any text. CaulaHex writes at most one byte per
// three characters (rounded up) and is given exactly that much room, on the
// heap, so that any write past it is caught; what it converts must convert
// back the same when printed as pairs again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "tavexmsr.h"

namespace {

using tavex::fuzz::ExactText;

constexpr unsigned char separator_value = 0x20;
constexpr unsigned char invalid_value = 0xFF;

unsigned expected_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c == ' ' || c == ',') return separator_value;
  return invalid_value;
}

std::string as_pairs(const unsigned char* bytes, int count) {
  std::string text;
  char pair[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ExactText text(data, size);
  for (std::size_t i = 0; i < text.length(); ++i) {
    TAVEX_FUZZ_CHECK(ASCII_HEX(text.c_str() + i) == expected_value(text.c_str()[i]));
  }
  TAVEX_FUZZ_CHECK(ASCII_HEX(text.c_str() + text.length()) == invalid_value);

  const std::size_t room = (text.length() + 2) / 3;
  std::unique_ptr<unsigned char[]> out(new unsigned char[room == 0 ? 1 : room]);
  const int count = CaulaHex(text.c_str(), out.get());
  TAVEX_FUZZ_CHECK(count >= -1);
  TAVEX_FUZZ_CHECK(count == -1 || static_cast<std::size_t>(count) <= room);
  TAVEX_FUZZ_CHECK(text.length() > 0 || count == -1);
  if (count > 0) {
    const std::string again = as_pairs(out.get(), count);
    const auto converted = static_cast<std::size_t>(count);
    std::unique_ptr<unsigned char[]> back(new unsigned char[converted]);
    TAVEX_FUZZ_CHECK(CaulaHex(again.c_str(), back.get()) == count);
    TAVEX_FUZZ_CHECK(std::memcmp(back.get(), out.get(), converted) == 0);
  }
  return 0;
}
