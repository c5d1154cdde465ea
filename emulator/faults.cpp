// SPDX-License-Identifier: MIT
#include "faults.h"

#include <algorithm>
#include <array>

namespace tavex::emulator {

namespace {

struct FaultRow {
  Fault fault;
  std::string_view name;
};

constexpr std::array fault_table = {
#define TAVEX_FAULT_ROW(value, name) FaultRow{Fault::value, name},
    TAVEX_FAULTS(TAVEX_FAULT_ROW)
#undef TAVEX_FAULT_ROW
};

const FaultRow& row_of(Fault fault) noexcept {
  for (const FaultRow& row : fault_table) {
    if (row.fault == fault) {
      return row;
    }
  }
  return fault_table.front();
}

}  // namespace

std::string_view fault_name(Fault fault) noexcept { return row_of(fault).name; }

std::optional<Fault> fault_of_name(std::string_view name) noexcept {
  for (const FaultRow& row : fault_table) {
    if (row.name == name) {
      return row.fault;
    }
  }
  return std::nullopt;
}

std::vector<std::string> fault_names() {
  std::vector<std::string> names;
  for (const FaultRow& row : fault_table) {
    names.emplace_back(row.name);
  }
  return names;
}

ShapedReply shape_reply(Fault fault, const std::vector<std::uint8_t>& reply, std::chrono::nanoseconds byte_time) {
  static const std::vector<std::uint8_t> noise = {0xFF, 0x55, 0xAA};
  ShapedReply shaped{reply, byte_time, byte_time};
  switch (fault) {
    case Fault::none:
      break;
    case Fault::no_answer:
      shaped.bytes.clear();
      break;
    case Fault::short_reply:
      if (!shaped.bytes.empty()) {
        shaped.bytes.pop_back();
      }
      break;
    case Fault::garbage_first:
      shaped.bytes.insert(shaped.bytes.begin(), noise.begin(), noise.end());
      break;
    case Fault::line_drop:
      shaped.bytes.resize(std::max<std::size_t>(1, reply.size() / 2));
      shaped.hang_up_after = true;
      break;
    case Fault::trickle:
      // The first byte goes at its own wire time, each further one a gap later.
      shaped.gap = std::max<std::chrono::nanoseconds>(byte_time, trickle_gap);
      break;
  }
  return shaped;
}

}  // namespace tavex::emulator
