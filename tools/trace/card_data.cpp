// SPDX-License-Identifier: MIT
#include "card_data.h"

#include <cstdio>
#include <random>

namespace tavex::trace {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

std::uint64_t load_le(const std::uint8_t* p, std::size_t count) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void absorb(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash24(const std::array<std::uint8_t, 16>& key, const Bytes& data) noexcept {
  const std::uint64_t k0 = load_le(key.data(), 8);
  const std::uint64_t k1 = load_le(key.data() + 8, 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(data.data() + i, 8));
  const std::uint64_t last =
      (std::uint64_t{data.size() & 0xFF} << 56) | load_le(data.data() + whole, data.size() - whole);
  s.absorb(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

CardDataMask::CardDataMask() {
  std::random_device entropy;
  for (std::size_t i = 0; i < key_.size(); i += 4) {
    const unsigned value = entropy();
    for (std::size_t j = 0; j < 4; ++j) key_[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
  }
}

std::string CardDataMask::short_hash(const Bytes& data) const {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(siphash24(key_, data) >> 32));
  return text;
}

}  // namespace tavex::trace
