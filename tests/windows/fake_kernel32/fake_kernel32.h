// SPDX-License-Identifier: MIT
// The test side of the fake kernel32 (see windows.h here): the calls made,
// and how the next ones answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace tavex::test::fake_kernel32 {

// The handle that a successful CreateFileA returns.
inline HANDLE const port_handle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(0x5150));
// The events that CreateEventA returns: manual reset (the I/O event) and
// auto reset (the interrupt event).
inline HANDLE const io_event = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(0x6001));
inline HANDLE const interrupt_event = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(0x6002));

struct State {
  // Each call, as "Name(arguments)", in order.
  std::vector<std::string> calls;
  // The name of the one function that fails, if any ("CreateFileA", ...).
  std::string failing;
  // What the driver holds before the transport changes anything: every
  // flag the wrong way for a raw line (parity checks, both flow controls,
  // error replacement, dropped NULs, abort on error, handshaking lines).
  DCB driver_line{sizeof(DCB), 38400, 0, 1, 1, 1, 2, 1, 0, 1, 1, 1, 1, 2, 1, 7, 2, 2};
  // The rate the driver applies when asked for one; 0: the one asked for.
  DWORD applied_rate = 0;
  // What GetFileType answers for the port.
  DWORD file_type = 2;  // FILE_TYPE_CHAR
  COMMTIMEOUTS driver_timeouts{1, 2, 3, 4, 5};
  // The settings last written by SetCommState and SetCommTimeouts.
  DCB written_line{};
  COMMTIMEOUTS written_timeouts{};
  // At most this many bytes per WriteFile (a write time-out ending it early).
  DWORD write_limit = 0xFFFFFFFFu;
  // The driver's input queue: the bytes that ReadFile hands out, and that
  // ClearCommError counts (cbInQue). A read with the read time-outs on takes
  // up to its count of them and returns at once with what it took, as if its
  // time-outs had ended it.
  std::vector<std::uint8_t> input;
  // The bytes that arrive while such reads wait: each read adds the next
  // group to the queue before it takes its bytes.
  std::vector<std::vector<std::uint8_t>> arriving_in_reads;
  // The error that the failing function leaves for GetLastError, and the
  // thread's last error now.
  DWORD failure_error = 31;  // ERROR_GEN_FAILURE
  DWORD last_error = 0;
  // Reads and writes report ERROR_IO_PENDING first and finish in
  // GetOverlappedResult, as a driver that queues them does.
  bool io_pending = false;
  // Set by SetEvent on the interrupt event, taken by a wait on it.
  bool interrupt_set = false;
  // What each WaitForMultipleObjects returns, in turn (WAIT_TIMEOUT once they
  // are used up); the bytes that arrive when it returns the I/O event.
  std::vector<DWORD> wait_results;
  std::vector<std::uint8_t> arriving;
  // An overlapped read that waits for its bytes, as a read does while the
  // read time-outs are off: it ends when the I/O event is returned or the
  // read is cancelled.
  struct PendingRead {
    std::uint8_t* buffer = nullptr;
    DWORD count = 0;
    OVERLAPPED* overlapped = nullptr;
  } pending_read;
};

State& state();

// Forgets all calls and answers as a working driver again.
void reset();

}  // namespace tavex::test::fake_kernel32
