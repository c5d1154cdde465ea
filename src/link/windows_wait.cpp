// SPDX-License-Identifier: MIT
// The wait for input on a Windows serial port: an overlapped read of one
// byte with the read time-outs switched off, and WaitForMultipleObjects on
// its event and on the port's interrupt event, so that the thread sleeps in
// the kernel until a byte, the time-out or an interrupt. The byte read goes
// to the port's receive buffer (empty whenever a wait reads: bytes held there
// end the wait at once) for the next receive. interrupt() only sets the
// event.
//
// A read, rather than WaitCommEvent, because Wine's WaitCommEvent needs the
// modem status lines, which a pseudo-terminal has not: there it ends at once,
// cancelled, and the DLL is tested under Wine on pseudo-terminals.
#include <chrono>

#include "link/deadline.h"
#include "link/windows_port.h"

namespace tavex::link {

namespace {

using windows::failed;

// The port's time-outs with those of reads switched off: a read then ends
// only once its byte has come, or when it is cancelled.
COMMTIMEOUTS without_read_timeouts(const COMMTIMEOUTS& timeouts) noexcept {
  COMMTIMEOUTS waiting = timeouts;
  waiting.ReadIntervalTimeout = 0;
  waiting.ReadTotalTimeoutMultiplier = 0;
  waiting.ReadTotalTimeoutConstant = 0;
  return waiting;
}

// Ends the read in progress and waits until the driver has let go of io, which
// lives on the caller's stack. A byte that came meanwhile is kept.
void cancel_read(SerialPort& port, OVERLAPPED& io) noexcept {
  (void)CancelIoEx(port.handle, &io);
  DWORD got = 0;
  if (GetOverlappedResult(port.handle, &io, &got, TRUE) && got == 1) {
    port.link.received.filled(1);
  }
}

// Reads one byte into the record, sleeping until it comes, the interrupt,
// or timeout_ms (INFINITE: no limit), into the receive buffer. Wait::ready
// once the byte is held. A read that the driver ended without a byte sets
// ended_empty.
Wait read_one_byte(SerialPort& port, DWORD timeout_ms, bool& ended_empty) noexcept {
  ended_empty = false;
  OVERLAPPED io = windows::overlapped_on(port);
  port.driver_waiting = 0;
  if (!ReadFile(port.handle, port.link.received.free_space(), 1, nullptr, &io)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      failed(port, GetLastError());
      return Wait::failed;
    }
    // The interrupt first: when both are set, the caller asked to stop.
    const HANDLE either[] = {port.interrupt_event, port.io_done};
    const DWORD woke = WaitForMultipleObjects(2, either, FALSE, timeout_ms);
    if (woke != WAIT_OBJECT_0 + 1) {
      const DWORD error = GetLastError();
      cancel_read(port, io);
      if (woke == WAIT_OBJECT_0) {
        return Wait::interrupted;
      }
      if (woke == WAIT_TIMEOUT) {
        return Wait::timed_out;
      }
      failed(port, error);
      return Wait::failed;
    }
  }
  DWORD got = 0;
  if (!GetOverlappedResult(port.handle, &io, &got, FALSE)) {
    failed(port, GetLastError());
    return Wait::failed;
  }
  if (got == 1) {
    port.link.received.filled(1);
    return Wait::ready;
  }
  ended_empty = true;
  return Wait::timed_out;
}

}  // namespace

Wait wait_readable(SerialPort& port, int timeout_ms) noexcept {
  port.frame_just_sent = false;
  if (!windows::handle_is_open(port)) {
    failed(port, ERROR_INVALID_HANDLE);
    return Wait::failed;
  }
  // An interrupt made before the wait ends it at once, and is used up.
  if (WaitForSingleObject(port.interrupt_event, 0) == WAIT_OBJECT_0) {
    return Wait::interrupted;
  }
  // Bytes in the receive buffer or the driver's queue end the wait at once,
  // so the buffer is empty when the read below fills it.
  const long queued = pending(port);
  if (queued != 0) {
    return queued > 0 ? Wait::ready : Wait::failed;
  }
  COMMTIMEOUTS waiting = without_read_timeouts(port.timeouts);
  if (!SetCommTimeouts(port.handle, &waiting)) {
    failed(port, GetLastError());
    return Wait::failed;
  }
  const Deadline deadline(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
  Wait result = Wait::timed_out;
  bool ended_empty = false;
  do {
    const DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(deadline.remaining().count());
    result = read_one_byte(port, limit, ended_empty);
    // A read that the driver ended without a byte: read again for the time
    // that is left.
  } while (ended_empty && (timeout_ms < 0 || !deadline.expired()));
  // The receives' time-outs again, whatever the wait's outcome.
  if (!SetCommTimeouts(port.handle, &port.timeouts) && result != Wait::failed) {
    failed(port, GetLastError());
    return Wait::failed;
  }
  return result;
}

void interrupt(SerialPort& port) noexcept {
  if (port.interrupt_event != nullptr) {
    (void)SetEvent(port.interrupt_event);
  }
}

}  // namespace tavex::link
