// SPDX-License-Identifier: MIT
// The names of the fault modes, as the command line spells them.
#include <array>
#include <utility>

#include "virtual_device.h"

namespace tavex::emulator {

namespace {

constexpr std::array<std::pair<Fault, std::string_view>, 6> fault_names = {{
    {Fault::none, "none"},
    {Fault::no_answer, "no-answer"},
    {Fault::short_reply, "short-reply"},
    {Fault::garbage_first, "garbage"},
    {Fault::line_drop, "drop"},
    {Fault::trickle, "trickle"},
}};

}  // namespace

std::string_view fault_name(Fault fault) noexcept {
  for (const auto& [value, name] : fault_names) {
    if (value == fault) {
      return name;
    }
  }
  return "none";
}

std::optional<Fault> fault_of_name(std::string_view name) noexcept {
  for (const auto& [value, text] : fault_names) {
    if (text == name) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace tavex::emulator
