// SPDX-License-Identifier: MIT
// How bytes reach the device and leave it: the device's end of a line whose
// host end is elsewhere (the slave side of a pty, a byte stream in the same
// process). The device's thread makes every call but wake(); none of them may
// throw.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tavex::emulator {

class ByteLink {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~ByteLink() = default;

  // Copies bytes the host has sent, up to buffer.size(), without waiting: how
  // many, 0 when none has come (or the line is gone).
  virtual std::size_t read(std::span<std::uint8_t> buffer) noexcept = 0;

  // Hands bytes to the host without waiting: how many were taken, 0 when the
  // host's queue is full (room comes as the host reads), or nothing when the
  // line cannot take them at all (they are lost, as on a broken line).
  virtual std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) noexcept = 0;

  // Sleeps until the host has sent a byte, wake() is called, until passes (no
  // limit when empty), or, with for_room, the host's queue has room again.
  // May return early; the caller looks again.
  virtual void wait(std::optional<Clock::time_point> until, bool for_room) noexcept = 0;

  // Ends the wait in progress, or else the next one. Any thread; never blocks.
  virtual void wake() noexcept = 0;

  // Drops the line for good: from now on every call of the host fails, as on
  // a line that was unplugged. Idempotent.
  virtual void hang_up() noexcept = 0;
};

}  // namespace tavex::emulator
