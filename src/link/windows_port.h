// SPDX-License-Identifier: MIT
// The port record of the Windows transport, shared by its two files:
// windows.cpp (open, configure, send, receive, pending input) and
// windows_wait.cpp (the wait for input and its interrupt).
//
// The handle is opened for overlapped I/O, so that a wait can sleep in the
// kernel on a read of the port and on an interrupt event at once. Reads and
// writes still run to their end before they return, bounded by the
// COMMTIMEOUTS set at open, as synchronous I/O would. The wait's read takes
// the answer's first byte off the line; the record holds it for the next
// receive, and counts it as pending.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "link/deadline.h"
#include "link/transport.h"

namespace tavex::link {

// The port record: the handle; the event of the overlapped operation in
// progress (manual reset) and the interrupt event (auto reset, so that one
// wait uses it up), both made at the first open and kept until end_port();
// the line settings and time-outs applied; the status of the last
// pending-input query; the byte that a wait read, if it has not been received
// yet; the counts of the last write and read; and the error number of the
// last failure. A null handle means that no open was ever tried
// since the last close; INVALID_HANDLE_VALUE that the last open failed.
struct Port {
  HANDLE handle = nullptr;
  HANDLE io_done = nullptr;
  HANDLE interrupt_event = nullptr;
  DCB line_settings{};
  COMMTIMEOUTS timeouts{};
  COMSTAT input_status{};
  DWORD error_flags = 0;
  std::uint8_t held_byte = 0;
  bool byte_held = false;
  DWORD bytes_written = 0;
  DWORD bytes_read = 0;
  // A send that failed may have left part of its frame in the output queue;
  // only then is there output to discard before the next frame.
  bool output_unsent = false;
  int baud = 0;
  // The end of the answer being read, while a poll reads one.
  std::optional<Deadline> answer_end;
  // Read by msr_last_os_error without the device's lock.
  std::atomic<DWORD> os_error{0};
  // The ports open in this process, linked so that unloading the DLL can
  // close them (see DllMain).
  Port* next_open = nullptr;
  Port* previous_open = nullptr;
};

namespace windows {

// Records why an operation failed (the given code) and returns false.
bool failed(Port& port, DWORD error) noexcept;

bool handle_is_open(const Port& port) noexcept;

// The bytes waiting in the driver's input queue (not the held byte), or -1
// when the query fails.
long input_queue(Port& port) noexcept;

// An OVERLAPPED for the next operation on the port, on its I/O event.
OVERLAPPED overlapped_on(const Port& port) noexcept;

// Closes the handle of every port still open (DllMain, on FreeLibrary).
void close_open_ports() noexcept;

}  // namespace windows

}  // namespace tavex::link
