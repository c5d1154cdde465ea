// SPDX-License-Identifier: MIT
// The hex text helpers on any text. CaulaHex writes at most one byte per
// three characters (rounded up) and is given exactly that much room, on the
// heap, so that any write past it is caught; what it converts must convert
// back the same when printed as pairs again. msr_parse_hex, the grammar of all
// hex a user types, reads the whole input (a NUL is a character like any
// other) into half its length in bytes: it reads or refuses at the character
// that breaks the grammar, never writes past the room it is given (one byte
// less refuses at the last pair), and what it reads reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "tavexmsr.h"
#include "tavexmsr_device.h"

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

bool hex_digit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool blank(std::uint8_t c) { return c == ' ' || c == '\t'; }

// Parses bytes[0, size) with exactly capacity bytes of room on the heap.
int parse_hex(const tavex::fuzz::ExactBytes& bytes, int capacity, std::unique_ptr<unsigned char[]>& out, int& count,
              int& offset) {
  out.reset(new unsigned char[capacity == 0 ? 1 : static_cast<std::size_t>(capacity)]);
  return msr_parse_hex(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                       capacity == 0 ? nullptr : out.get(), capacity, &count, &offset);
}

void check_parse_hex(const std::uint8_t* data, std::size_t size) {
  const tavex::fuzz::ExactBytes bytes(data, size);
  const int room = static_cast<int>(size / 2);
  std::unique_ptr<unsigned char[]> out;
  int count = -1;
  int offset = -1;
  const int code = parse_hex(bytes, room, out, count, offset);
  TAVEX_FUZZ_CHECK(count >= 0 && count <= room);
  if (code == MSR_CHECK_OK) {
    TAVEX_FUZZ_CHECK(offset == static_cast<int>(size));
    for (std::size_t i = 0; i < size; ++i) TAVEX_FUZZ_CHECK(hex_digit(data[i]) || blank(data[i]));
    const std::string again = as_pairs(out.get(), count);
    std::unique_ptr<unsigned char[]> back(new unsigned char[again.size() / 2 + 1]);
    int count_again = -1;
    int offset_again = -1;
    TAVEX_FUZZ_CHECK(msr_parse_hex(again.c_str(), -1, back.get(), count, &count_again, &offset_again) == MSR_CHECK_OK);
    TAVEX_FUZZ_CHECK(count_again == count && std::memcmp(back.get(), out.get(), static_cast<std::size_t>(count)) == 0);
    if (count > 0) {  // one byte less room: refused at the last pair's first digit
      TAVEX_FUZZ_CHECK(parse_hex(bytes, count - 1, out, count_again, offset_again) == MSR_HEX_NO_ROOM);
      TAVEX_FUZZ_CHECK(count_again == count - 1 && offset_again < static_cast<int>(size) &&
                       hex_digit(data[offset_again]));
    }
    return;
  }
  TAVEX_FUZZ_CHECK(offset >= 0 && offset < static_cast<int>(size));
  const std::uint8_t at = data[offset];
  if (code == MSR_HEX_NOT_A_DIGIT) {
    TAVEX_FUZZ_CHECK(!hex_digit(at) && !blank(at));
  } else {
    TAVEX_FUZZ_CHECK(code == MSR_HEX_LONE_DIGIT);
    TAVEX_FUZZ_CHECK(hex_digit(at) && (offset + 1 == static_cast<int>(size) || blank(data[offset + 1])));
  }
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
  check_parse_hex(data, size);
  return 0;
}
