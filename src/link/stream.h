// SPDX-License-Identifier: MIT
// A port on a caller's byte stream (msr_open_stream) instead of the
// platform's serial device: the same operations as transport.h, with the same
// contracts, over the stream's write, read, wait and wake. Every transport's
// port record holds one StreamLink; while it is open, each of the transport's
// operations hands over to the one of the same name here, so that the code
// above the link sees a stream device exactly as a serial one.
//
// The receive time-outs and the answer limit are measured here on the
// monotonic clock, as the POSIX transport measures them; the stream only
// moves bytes and sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/deadline.h"
#include "link/receive_buffer.h"
#include "link/transport.h"
#include "tavexmsr_device.h"

namespace tavex::link {

// The state of a port on a stream: the caller's table (write is null while no
// stream is open), the rate it stands for, the bytes read off the stream that
// no receive has taken yet, the end of the answer being read, an interrupt not
// used up yet, and the error number of the last failure.
struct StreamLink {
  msr_stream calls{};
  int baud = 0;
  ReceiveBuffer received;
  std::optional<Deadline> answer_end;
  std::atomic<bool> interrupt_requested{false};
  // Read by msr_last_os_error without the device's lock.
  std::atomic<int> os_error{0};

  bool is_open() const noexcept { return calls.write != nullptr; }
};

// interrupt() may run in a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The stream link of a port record; each transport defines it for its Port.
StreamLink& stream_link(Port& port) noexcept;

// The error numbers that last_os_error() gives for a stream's failures: the
// platform's own for the same causes, from stream_errors_posix.cpp or
// stream_errors_windows.cpp.
struct StreamErrors {
  int ended;      // the stream returned -1, or broke its contract (POSIX EIO)
  int timed_out;  // a time-out or the answer limit passed (POSIX ETIMEDOUT)
};
extern const StreamErrors stream_errors;

namespace stream {

// Takes the caller's table (already checked: every member but close set) and
// the rate; the link must be closed.
void open(StreamLink& link, const msr_stream& calls, int baud) noexcept;

// Forgets the stream and calls its close member, once.
void close(StreamLink& link) noexcept;

// The operations of transport.h, with its contracts, on an open link.
bool send(StreamLink& link, const std::uint8_t* frame, std::size_t length) noexcept;
bool receive(StreamLink& link, std::uint8_t* buffer, std::size_t count) noexcept;
long pending(StreamLink& link) noexcept;
Wait wait_readable(StreamLink& link, int timeout_ms) noexcept;
void interrupt(StreamLink& link) noexcept;

inline int last_os_error(const StreamLink& link) noexcept { return link.os_error.load(); }
inline int line_rate(const StreamLink& link) noexcept { return link.baud; }
inline void begin_answer(StreamLink& link, std::chrono::milliseconds limit) noexcept {
  link.answer_end.emplace(limit);
}
inline void end_answer(StreamLink& link) noexcept { link.answer_end.reset(); }

}  // namespace stream

}  // namespace tavex::link
