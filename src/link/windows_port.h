// SPDX-License-Identifier: MIT
// The platform's record of the Windows transport, shared by its three files:
// windows.cpp (open, configure, send, close), windows_receive.cpp (receive,
// pending input) and windows_wait.cpp (the wait for input and its interrupt).
//
// The handle is opened for overlapped I/O, so that a wait can sleep in the
// kernel on a read of the port and on an interrupt event at once. Reads and
// writes still run to their end before they return, bounded by the
// COMMTIMEOUTS set at open, as synchronous I/O would. Bytes read off the line
// beyond what a receive asked for (and the byte that a wait's read took) are
// held in the shared receive buffer for the next receives, and count as
// pending.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "link/serial.h"

namespace tavex::link {

// The platform's record: the handle; the event of the overlapped operation
// in progress (manual reset) and the interrupt event (auto reset, so that one
// wait uses it up), both made at the first open and kept until the record
// ends; the line settings and time-outs applied; the status of the last
// pending-input query; and the counts of the last write and read. The rate,
// the answer's end, the error number and the bytes held for the next receive
// are the shared state's. A null handle means that no open was ever tried
// since the last close; INVALID_HANDLE_VALUE that the last open failed.
struct SerialPort {
  explicit SerialPort(LinkState& shared) noexcept : link(shared) {}

  LinkState& link;
  HANDLE handle = nullptr;
  HANDLE io_done = nullptr;
  HANDLE interrupt_event = nullptr;
  DCB line_settings{};
  COMMTIMEOUTS timeouts{};
  COMSTAT input_status{};
  DWORD error_flags = 0;
  // Bytes known to wait in the driver's input queue: the count of the last
  // query, until a read or a purge takes bytes from the queue. Bytes only
  // arrive meanwhile, so a read of this many never waits.
  DWORD driver_waiting = 0;
  DWORD bytes_written = 0;
  DWORD bytes_read = 0;
  // A send that failed may have left part of its frame in the output queue;
  // only then is there output to discard before the next frame.
  bool output_unsent = false;
  // The last operation was a send that wrote its frame: its reply cannot be
  // there yet, so the receive after it reads at once, without asking the
  // driver first what is waiting.
  bool frame_just_sent = false;
  // The ports open in this process, linked so that unloading the DLL can
  // close them (see DllMain).
  SerialPort* next_open = nullptr;
  SerialPort* previous_open = nullptr;
};

namespace windows {

// Records why an operation failed (the given code, or the thread's last
// error for the call that just failed) and returns false.
bool failed(SerialPort& port, DWORD error) noexcept;
bool failed(SerialPort& port) noexcept;

bool handle_is_open(const SerialPort& port) noexcept;

// The bytes waiting in the driver's input queue (not those of the receive
// buffer), or -1 when the query fails; recorded as driver_waiting.
long input_queue(SerialPort& port) noexcept;

// An OVERLAPPED for the next operation on the port, on its I/O event.
OVERLAPPED overlapped_on(const SerialPort& port) noexcept;

// Runs an overlapped read or write, just started by the call that returned
// started, to its end; transferred gets the bytes moved. The COMMTIMEOUTS end
// it, so this never waits beyond them.
bool finish_io(const SerialPort& port, OVERLAPPED& io, BOOL started, DWORD& transferred) noexcept;

// Frames and replies are at most a few hundred bytes; a count that a DWORD
// cannot carry is refused rather than cut short.
inline bool fits_dword(std::size_t count) noexcept { return count <= std::numeric_limits<DWORD>::max(); }

// Closes the handle of every port still open (DllMain, on FreeLibrary).
void close_open_ports() noexcept;

}  // namespace windows

}  // namespace tavex::link
