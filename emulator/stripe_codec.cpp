// SPDX-License-Identifier: MIT
#include "stripe_codec.h"

namespace tavex::emulator {

namespace {

// A stream of bits laid into a record, most significant bit first.
class BitWriter {
 public:
  void put(bool bit) {
    if (count_ % 8 == 0) {
      bytes_.push_back(0);
    }
    if (bit) {
      bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (count_ % 8)));
    }
    ++count_;
  }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
  std::size_t count_ = 0;
};

// Reads the bits of a record in stripe order; past its end the stripe is blank.
class BitReader {
 public:
  explicit BitReader(const Bytes& record) : record_(record) {}

  bool at_end() const noexcept { return position_ >= record_.size() * 8; }

  bool next() noexcept {
    if (at_end()) {
      ++position_;
      return false;
    }
    const std::uint8_t byte = record_[position_ / 8];
    const bool bit = (byte & (0x80u >> (position_ % 8))) != 0;
    ++position_;
    return bit;
  }

  // Moves to the first set bit; false when there is none.
  bool skip_zeros() noexcept {
    while (!at_end()) {
      const std::uint8_t byte = record_[position_ / 8];
      if ((byte & (0x80u >> (position_ % 8))) != 0) {
        return true;
      }
      ++position_;
    }
    return false;
  }

 private:
  const Bytes& record_;
  std::size_t position_ = 0;
};

unsigned data_bits(unsigned bits_per_character) noexcept { return bits_per_character - 1; }

bool odd_parity_bit(unsigned code) noexcept {
  unsigned ones = 0;
  for (; code != 0; code >>= 1) {
    ones += code & 1u;
  }
  return ones % 2 == 0;  // the parity bit makes the count of ones odd
}

void put_code(BitWriter& out, unsigned code, unsigned bits_per_character) {
  for (unsigned i = 0; i < data_bits(bits_per_character); ++i) {
    out.put(((code >> i) & 1u) != 0);
  }
  out.put(odd_parity_bit(code));
}

// One character's code, or nothing on a parity error.
std::optional<unsigned> get_code(BitReader& in, unsigned bits_per_character) noexcept {
  unsigned code = 0;
  for (unsigned i = 0; i < data_bits(bits_per_character); ++i) {
    if (in.next()) {
      code |= 1u << i;
    }
  }
  if (in.next() != odd_parity_bit(code)) {
    return std::nullopt;
  }
  return code;
}

unsigned code_of(char c, const CharacterSet& set) noexcept {
  return static_cast<unsigned>(static_cast<unsigned char>(c) - static_cast<unsigned char>(set.base));
}

}  // namespace

CharacterSet character_set(unsigned bits_per_character) noexcept {
  switch (bits_per_character) {
    case 5:
      return {'0', '0', '?', ';', '?'};  // the sixteen characters 0x30 to 0x3F
    case 6:
      return {' ', ' ', '?', '%', '?'};  // 0x20 to 0x3F
    case 7:
      return {' ', ' ', '_', '%', '?'};  // 0x20 to 0x5F
    default:
      return {'\0', ' ', '~', '%', '?'};  // 7-bit codes; printable ASCII only
  }
}

bool encodable(std::string_view text, unsigned bits_per_character) noexcept {
  const CharacterSet set = character_set(bits_per_character);
  for (const char c : text) {
    if (c < set.first || c > set.last || c == set.start_sentinel || c == set.end_sentinel) {
      return false;
    }
  }
  return true;
}

std::size_t encoded_bits(std::size_t characters, unsigned bits_per_character) noexcept {
  return (characters + 3) * bits_per_character;
}

std::optional<Bytes> encode_characters(std::string_view text, unsigned bits_per_character) {
  if (!encodable(text, bits_per_character)) {
    return std::nullopt;
  }
  if (text.empty()) {
    return Bytes{};
  }
  const CharacterSet set = character_set(bits_per_character);
  BitWriter out;
  unsigned check = 0;
  auto put_character = [&](char c) {
    const unsigned code = code_of(c, set);
    check ^= code;
    put_code(out, code, bits_per_character);
  };
  put_character(set.start_sentinel);
  for (const char c : text) {
    put_character(c);
  }
  put_character(set.end_sentinel);
  put_code(out, check, bits_per_character);
  // The stripe past the last set bit is blank, so a record never ends in a
  // zero byte: a host that trims trailing zero bytes writes the same record back.
  Bytes record = out.take();
  while (!record.empty() && record.back() == 0) {
    record.pop_back();
  }
  return record;
}

std::optional<std::string> decode_characters(const Bytes& record, unsigned bits_per_character) {
  BitReader in(record);
  if (!in.skip_zeros()) {
    return std::string{};
  }
  const CharacterSet set = character_set(bits_per_character);
  const unsigned start = code_of(set.start_sentinel, set);
  const unsigned end = code_of(set.end_sentinel, set);
  const std::optional<unsigned> first = get_code(in, bits_per_character);
  if (!first || *first != start) {
    return std::nullopt;
  }
  unsigned check = start;
  std::string text;
  for (;;) {
    if (in.at_end()) {
      return std::nullopt;  // no end sentinel before the data ran out
    }
    const std::optional<unsigned> code = get_code(in, bits_per_character);
    if (!code) {
      return std::nullopt;
    }
    check ^= *code;
    if (*code == end) {
      break;
    }
    const unsigned value = *code + static_cast<unsigned char>(set.base);
    const char c = static_cast<char>(value);
    if (c < set.first || c > set.last || c == set.start_sentinel) {
      return std::nullopt;
    }
    text.push_back(c);
  }
  const std::optional<unsigned> lrc = get_code(in, bits_per_character);
  if (!lrc || *lrc != check) {
    return std::nullopt;
  }
  return text;
}

}  // namespace tavex::emulator
