// SPDX-License-Identifier: MIT
// The exported checks of what a user gives: hex text by the one grammar, and
// what a character write frame can carry. No device is involved.
#include <array>
#include <limits>
#include <string_view>

#include "hextext/hex_pairs.h"
#include "protocol/write_check.h"
#include "tavexmsr_device.h"

namespace {

constexpr int to_the_nul = -1;

// A text of length characters, or up to its NUL for -1; false for a length
// below -1.
bool text_of(const char* text, int length, std::string_view& view) noexcept {
  if (text == nullptr || length < to_the_nul) return false;
  view = length == to_the_nul ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(length));
  return true;
}

struct CheckText {
  int code;
  const char* text;
};

#define MSR_CHECK_TEXT_ENTRY(name, value, words) {value, words},
constexpr CheckText check_texts[] = {MSR_CHECK_CODES(MSR_CHECK_TEXT_ENTRY)};
#undef MSR_CHECK_TEXT_ENTRY

constexpr const char* unknown_check_text = "unknown check code";

}  // namespace

extern "C" {

MSR_API int MSR_CALL msr_parse_hex(const char* text, int length, unsigned char* bytes, int capacity, int* count,
                                   int* offset) {
  std::string_view view;
  if (!text_of(text, length, view) || count == nullptr || offset == nullptr || capacity < 0 ||
      (bytes == nullptr && capacity > 0)) {
    return MSR_PARAM_ERROR;
  }
  // An offset must fit the int it is reported in.
  if (view.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return MSR_PARAM_ERROR;
  const tavex::hextext::PairsRead read =
      tavex::hextext::read_hex_pairs(view.data(), view.size(), bytes, static_cast<std::size_t>(capacity));
  *count = static_cast<int>(read.count);
  *offset = static_cast<int>(read.offset);
  return read.code;
}

MSR_API int MSR_CALL msr_check_write(const char* track1, int length1, const char* track2, int length2,
                                     const char* track3, int length3, const int* bits_per_character, int* track,
                                     int* offset) {
  std::array<std::string_view, 3> tracks;
  if (!text_of(track1, length1, tracks[0]) || !text_of(track2, length2, tracks[1]) ||
      !text_of(track3, length3, tracks[2]) || track == nullptr || offset == nullptr) {
    return MSR_PARAM_ERROR;
  }
  tavex::protocol::BitsPerCharacter settings{};
  if (bits_per_character != nullptr) {
    for (std::size_t index = 0; index < settings.size(); ++index) {
      const int bits = bits_per_character[index];
      if (bits < 0 || !tavex::protocol::valid_bits_per_character(static_cast<unsigned>(bits))) return MSR_PARAM_ERROR;
      settings[index] = static_cast<unsigned>(bits);
    }
  }
  const tavex::protocol::WriteRefusal refusal =
      tavex::protocol::check_character_write(tracks, bits_per_character == nullptr ? nullptr : &settings);
  *track = refusal.track;
  *offset = static_cast<int>(refusal.offset);
  return refusal.code;
}

MSR_API const char* MSR_CALL msr_check_text(int code) {
  if (code < 0) return msr_result_text(code);
  for (const CheckText& entry : check_texts) {
    if (entry.code == code) return entry.text;
  }
  return unknown_check_text;
}

}  // extern "C"
