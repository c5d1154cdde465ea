// SPDX-License-Identifier: MIT
// When a rate counts as applied: within 2% of the one asked for, what a
// UART's clock divider makes of a rate and what the line at the other end
// tolerates. The serial transports hold a driver's read-back to it, the
// network link a serial server's answer.
#pragma once

namespace tavex::link {

constexpr bool rate_within_tolerance(long long applied, long long asked) noexcept {
  if (applied <= 0 || asked <= 0) {
    return false;
  }
  const long long off = applied - asked;
  return (off < 0 ? -off : off) * 50 <= asked;
}

}  // namespace tavex::link
