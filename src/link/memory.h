// SPDX-License-Identifier: MIT
// An in-memory port for tests, fuzzing and benchmarks: the device's side of
// one line, shared by every memory port, is driven by these calls instead of a
// serial line. Any name opens a memory port; a rate of 0 or below fails to
// configure and leaves it open, as a real driver's refusal does. A receive that asks for more than is
// queued takes what is there and fails at once, as a time-out would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavex::link::memory {

inline constexpr std::size_t queue_capacity = 8192;

// Both queues empty, no failures set. Ports stay open or closed as they are.
void reset() noexcept;

// Queues bytes as if the device had sent them; what does not fit is dropped.
void device_sends(const std::uint8_t* bytes, std::size_t count) noexcept;

// Copies out what the library wrote since the last call (at most capacity
// bytes) and forgets it. Returns the count copied.
std::size_t take_host_bytes(std::uint8_t* out, std::size_t capacity) noexcept;

// Makes every send, or every pending-input query, fail from now on.
void fail_sends(bool fail) noexcept;
void fail_pending(bool fail) noexcept;

}  // namespace tavex::link::memory
