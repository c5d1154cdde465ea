// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), for what must be recognised again without being kept:
// a job's card list and its rows, recorded in the job's journal as digests
// instead of track data. Small and portable, so that every build has it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavex::common {

class Sha256 {
 public:
  Sha256() noexcept;
  void update(std::string_view bytes) noexcept;
  // The digest of everything given; the object is spent after it.
  std::array<std::uint8_t, 32> finish() noexcept;

 private:
  void compress(const std::uint8_t* block) noexcept;

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;      // bytes in block_
  std::uint64_t length_ = 0;  // bytes given in all
};

// The digest of bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tavex::common
