// SPDX-License-Identifier: MIT
// A port on a caller's byte stream (msr_open_stream) instead of the
// platform's serial device: the same operations as transport.h, with the same
// contracts, over the stream's write, read, wait and wake. The front
// (port.cpp) holds one StreamPort in every port record and hands each
// operation to it while a stream is open, so that the code above the link
// sees a stream device exactly as a serial one.
//
// The receive time-outs and the answer limit are measured here on the link's
// clock, as the POSIX transport measures them; the stream only moves bytes
// and sleeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/transport.h"
#include "tavexmsr_device.h"

namespace tavex::link {

// The state of a port on a stream, beside the shared one: the caller's table
// (write is null while no stream is open) and an interrupt not used up yet.
struct StreamPort {
  explicit StreamPort(LinkState& shared) noexcept : link(shared) {}

  LinkState& link;
  msr_stream calls{};
  std::atomic<bool> interrupt_requested{false};

  bool is_open() const noexcept { return calls.write != nullptr; }
};

// interrupt() may run in a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

// The error numbers that last_os_error() gives for a stream's failures: the
// platform's own for the same causes, from os_errors_posix.cpp or
// os_errors_windows.cpp.
struct StreamErrors {
  int ended;      // the stream returned -1, or broke its contract (POSIX EIO)
  int timed_out;  // a time-out or the answer limit passed (POSIX ETIMEDOUT)
};
extern const StreamErrors stream_errors;

// Takes the caller's table (already checked: every member but close set) on
// a closed record.
void open(StreamPort& port, const msr_stream& calls) noexcept;

// Forgets the stream and calls its close member, once.
void close(StreamPort& port) noexcept;

// The operations of transport.h, with its contracts, on an open stream.
bool send(StreamPort& port, const std::uint8_t* frame, std::size_t length) noexcept;
bool receive(StreamPort& port, std::uint8_t* buffer, std::size_t count) noexcept;
long pending(StreamPort& port) noexcept;
Wait wait_readable(StreamPort& port, int timeout_ms) noexcept;
void interrupt(StreamPort& port) noexcept;

}  // namespace tavex::link
