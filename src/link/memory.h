// SPDX-License-Identifier: MIT
// An in-memory port for tests, fuzzing and benchmarks: the device's side of
// one line, shared by every memory port, is driven by these calls instead of a
// serial line. Any name opens a memory port; a rate of 0 or below fails to
// configure and leaves it open, as a real driver's refusal does.
//
// Time on the line is simulated: a clock that only a receive moves, waiting
// as a real port would for the bytes it needs (receive()'s time-outs and the
// answer limit of transport.h, from Deadline as every transport takes them)
// and jumping to each byte's arrival. It is the link's clock in this build:
// a stream device here would measure its time-outs on it too. Bytes the
// device sends arrive at once unless sent later; a receive that needs more
// than the device ever sends takes what is there and fails, as a time-out
// would.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavex::link::memory {

inline constexpr std::size_t queue_capacity = 8192;

// Both queues empty, no failures set, no answer queued for a send, the clock
// at 0. Ports stay open or closed as they are, with the bytes that they took
// off the line already (until their next send or close).
void reset() noexcept;

// Queues bytes as if the device had sent them now; what does not fit is dropped.
void device_sends(const std::uint8_t* bytes, std::size_t count) noexcept;

// Queues bytes that arrive after_previous after the last byte queued (after
// now when none is), all at once.
void device_sends_later(std::chrono::milliseconds after_previous, const std::uint8_t* bytes,
                        std::size_t count) noexcept;

// Bytes the device answers with once the next frame is sent (after the send's
// purge of the input queue), as a device answers a command.
void answer_next_send(const std::uint8_t* bytes, std::size_t count) noexcept;

// The simulated clock, in milliseconds since reset().
std::chrono::milliseconds now() noexcept;

// Moves the clock to the arrival of the next byte that has not arrived yet;
// false when every queued byte has arrived.
bool wait_for_next_byte() noexcept;

// Copies out what the library wrote since the last call (at most capacity
// bytes) and forgets it. Returns the count copied.
std::size_t take_host_bytes(std::uint8_t* out, std::size_t capacity) noexcept;

// Makes every send, or every pending-input query, fail from now on.
void fail_sends(bool fail) noexcept;
void fail_pending(bool fail) noexcept;

}  // namespace tavex::link::memory
