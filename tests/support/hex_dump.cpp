// SPDX-License-Identifier: MIT
#include "hex_dump.h"

#include <stdexcept>

#include "hex_bytes.h"

namespace tavex::test {

std::string hex(const Bytes& bytes) { return bytes.empty() ? "(none)" : common::hex_pairs(bytes); }

Bytes bytes_of_hex(std::string_view text) {
  common::HexParse parsed = common::parse_hex_pairs(text);
  if (parsed.refused_at) {
    throw std::invalid_argument("test data \"" + std::string(text) + "\": " + parsed.problem);
  }
  return std::move(parsed.bytes);
}

Bytes bytes_of_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tavex::test
