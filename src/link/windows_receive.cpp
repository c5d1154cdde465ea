// SPDX-License-Identifier: MIT
// The receive and the pending count of the Windows transport. A receive takes
// what the port's receive buffer holds; when that is not enough, it asks
// ClearCommError how many bytes wait in the driver (cbInQue) and takes them
// all with one ReadFile, up to the buffer's size, or, when fewer are there
// than it lacks, reads what it lacks under the read time-outs. Time is
// measured here only for an answer's overall limit and where the driver's
// interval cannot bound a receive (read_rest_after_held_bytes).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/windows_port.h"

namespace tavex::link {

namespace {

using windows::finish_io;
using windows::fits_dword;
using windows::handle_is_open;
using windows::overlapped_on;

using windows::failed;

// One overlapped read of up to count bytes into into, run to its end; got
// gets the bytes read. With limit_ms, a read that the port's total time-out
// would let wait longer ends after limit_ms instead (the port's time-outs are
// set back after it). False, with the error recorded, when a call fails.
bool read_once(SerialPort& port, std::uint8_t* into, DWORD count, std::optional<DWORD> limit_ms, DWORD& got) noexcept {
  got = 0;
  std::optional<COMMTIMEOUTS> shortened;
  if (limit_ms && *limit_ms < read_total_constant_ms + std::uint64_t{read_total_per_byte_ms} * count) {
    shortened = port.timeouts;
    shortened->ReadTotalTimeoutMultiplier = 0;
    shortened->ReadTotalTimeoutConstant = *limit_ms;
    if (!SetCommTimeouts(port.handle, &*shortened)) {
      return failed(port);
    }
  }
  OVERLAPPED io = overlapped_on(port);
  const bool ok = finish_io(port, io, ReadFile(port.handle, into, count, nullptr, &io), got);
  const DWORD error = ok ? 0 : GetLastError();
  port.driver_waiting = 0;
  if (shortened) {
    (void)SetCommTimeouts(port.handle, &port.timeouts);
  }
  return ok || failed(port, error);
}

// What is left of the answer's limit, in milliseconds, while one is set.
std::optional<DWORD> answer_left(const SerialPort& port) noexcept {
  if (!port.link.answer_end) {
    return std::nullopt;
  }
  return static_cast<DWORD>(port.link.answer_end->remaining().count());
}

// The rest of a receive (count bytes into buffer, got of them there) in one
// read under the port's time-outs: the driver's interval runs from the read's
// first byte, its total from the read's start; within the last stretch of an
// answer's limit, the total is what is left of it. The time-outs end a read
// that comes short with success and fewer bytes; those are consumed all the
// same.
bool read_rest(SerialPort& port, std::uint8_t* buffer, std::size_t count, std::size_t got) noexcept {
  const std::optional<DWORD> left = answer_left(port);
  if (left && *left == 0) {
    return failed(port, ERROR_TIMEOUT);
  }
  DWORD n = 0;
  const bool ok = read_once(port, buffer + got, static_cast<DWORD>(count - got), left, n);
  port.bytes_read = static_cast<DWORD>(got + n);
  return ok && (got + n == count || failed(port, ERROR_TIMEOUT));
}

// The rest of a receive that took held bytes, with nothing more waiting. The
// driver's interval would start only at the next byte, and the silence after
// the held bytes would be bounded by the total time-out alone: each read here
// waits at most the interval instead, and one that brought bytes is followed
// by another for the rest. A silence of more than the interval thus ends the
// receive within twice the interval; the receive's own total (1000 ms + 1 ms
// per byte) and the answer's limit bound it as always.
bool read_rest_after_held_bytes(SerialPort& port, std::uint8_t* buffer, std::size_t count, std::size_t got) noexcept {
  const Deadline total = Deadline::receive(count, port.link.answer_end);
  for (;;) {
    const auto limit = static_cast<DWORD>(total.remaining().count());
    if (limit == 0) {
      return failed(port, ERROR_TIMEOUT);
    }
    const DWORD wait_ms = limit < read_interval_ms ? limit : read_interval_ms;
    DWORD n = 0;
    const bool ok = read_once(port, buffer + got, static_cast<DWORD>(count - got), wait_ms, n);
    got += n;
    port.bytes_read = static_cast<DWORD>(got);
    if (!ok || got == count) {
      return ok;
    }
    if (n == 0) {
      return failed(port, ERROR_TIMEOUT);
    }
  }
}

}  // namespace

bool receive(SerialPort& port, std::uint8_t* buffer, std::size_t count) noexcept {
  port.bytes_read = 0;
  bool frame_just_sent = port.frame_just_sent;
  port.frame_just_sent = false;
  if (count == 0) {
    return true;
  }
  if (!handle_is_open(port)) {
    return failed(port, ERROR_INVALID_HANDLE);
  }
  if (buffer == nullptr || !fits_dword(count)) {
    return failed(port, ERROR_INVALID_PARAMETER);
  }
  if (Deadline::answer_over(port.link.answer_end)) {
    return failed(port, ERROR_TIMEOUT);
  }
  // Held bytes come first, then the driver's.
  std::size_t got = port.link.received.take(buffer, count);
  port.bytes_read = static_cast<DWORD>(got);
  for (;;) {
    const std::size_t missing = count - got;
    // Right after a send the reply cannot be there in full: the read below
    // waits for it at once, without asking the driver first.
    std::size_t waiting = port.driver_waiting;
    if (waiting < missing && !frame_just_sent) {
      const long queued = windows::input_queue(port);
      if (queued < 0) {
        return false;
      }
      waiting = static_cast<std::size_t>(queued);
    }
    frame_just_sent = false;
    if (waiting < missing || missing > receive_buffer_bytes) {
      // Fewer bytes than are missing are there: a read of what is missing
      // waits for them, straight into the caller's buffer.
      return got == 0 || waiting > 0 ? read_rest(port, buffer, count, got)
                                     : read_rest_after_held_bytes(port, buffer, count, got);
    }
    // All that is missing is there: one read takes it and whatever waits
    // beyond it, up to the buffer's size, without waiting.
    const auto whole = static_cast<DWORD>(waiting < receive_buffer_bytes ? waiting : receive_buffer_bytes);
    DWORD n = 0;
    if (!read_once(port, port.link.received.free_space(), whole, std::nullopt, n)) {
      return false;
    }
    port.link.received.filled(n);
    got += port.link.received.take(buffer + got, missing);
    port.bytes_read = static_cast<DWORD>(got);
    if (got == count) {
      return true;
    }
    if (n == 0) {
      return failed(port, ERROR_TIMEOUT);  // the queue was emptied meanwhile
    }
  }
}

// Buffered bytes count as waiting, but the driver is asked all the same, so
// that a port that went away is reported even while bytes are buffered.
long pending(SerialPort& port) noexcept {
  port.frame_just_sent = false;
  if (!handle_is_open(port)) {
    failed(port, ERROR_INVALID_HANDLE);
    return -1;
  }
  const long queued = windows::input_queue(port);
  return queued < 0 ? queued : queued + static_cast<long>(port.link.received.size());
}

}  // namespace tavex::link
