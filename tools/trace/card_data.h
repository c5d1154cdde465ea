// SPDX-License-Identifier: MIT
// Card data in a trace: shown as it is only when asked, otherwise as its length
// and a short keyed hash. The key is drawn afresh for each run, so equal data
// shows the same hash within one trace (a write and the read that follows can
// be matched) while a hash cannot be turned back into the data by trying every
// likely card number, as an unkeyed hash of a few digits could.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavex::trace {

using Bytes = std::vector<std::uint8_t>;

// SipHash-2-4 of data under a 128-bit key.
std::uint64_t siphash24(const std::array<std::uint8_t, 16>& key, const Bytes& data) noexcept;

class CardDataMask {
 public:
  // A random key from the system's entropy source.
  CardDataMask();
  // A fixed key, for tests.
  explicit CardDataMask(const std::array<std::uint8_t, 16>& key) : key_(key) {}

  // Eight hex digits that stand for the data within this run.
  std::string short_hash(const Bytes& data) const;

 private:
  std::array<std::uint8_t, 16> key_{};
};

}  // namespace tavex::trace
