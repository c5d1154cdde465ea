// SPDX-License-Identifier: MIT
// The transport on Windows serial ports (kernel32 serial communications):
// open, configure, send, receive and the pending count; the wait is in
// windows_wait.cpp. Every read and write runs to its end before it returns,
// and the driver bounds it by the COMMTIMEOUTS set at open, so no code here
// measures time.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "link/windows_port.h"

namespace tavex::link {

static_assert(sizeof(Port) <= port_space_bytes && alignof(Port) <= alignof(PortSpace));

namespace windows {

bool failed(Port& port, DWORD error) noexcept {
  port.os_error = error;
  return false;
}

namespace {

// INVALID_HANDLE_VALUE, without the C-style casts of its macro.
HANDLE invalid_handle() noexcept { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

}  // namespace

bool handle_is_open(const Port& port) noexcept { return port.handle != nullptr && port.handle != invalid_handle(); }

OVERLAPPED overlapped_on(const Port& port) noexcept {
  OVERLAPPED io{};
  io.hEvent = port.io_done;
  return io;
}

long input_queue(Port& port) noexcept {
  // Also clears the port's error state. A failed query (the device went away)
  // leaves the status record as it was, and the count is not trusted.
  if (!ClearCommError(port.handle, &port.error_flags, &port.input_status)) {
    failed(port, GetLastError());
    return -1;
  }
  return static_cast<long>(port.input_status.cbInQue);
}

}  // namespace windows

namespace {

using windows::handle_is_open;
using windows::overlapped_on;

// The failure of the call that just failed, from the thread's last error.
bool failed(Port& port) noexcept { return windows::failed(port, GetLastError()); }
bool failed(Port& port, DWORD error) noexcept { return windows::failed(port, error); }

// Frames and replies are at most a few hundred bytes; a count that a DWORD
// cannot carry is refused rather than cut short.
bool fits_dword(std::size_t count) noexcept { return count <= std::numeric_limits<DWORD>::max(); }

// 8 data bits, no parity, one stop bit at the caller's rate; every other field
// keeps the driver's value. The driver refuses rates it cannot set; a rate of 0
// or below is refused here in the same way, since no driver can use it and a
// DWORD would turn it into a huge positive rate.
bool configure_line(Port& port, int baud) noexcept {
  port.line_settings = DCB{};
  port.line_settings.DCBlength = sizeof(DCB);
  if (!GetCommState(port.handle, &port.line_settings)) {
    return false;
  }
  if (baud <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  port.line_settings.BaudRate = static_cast<DWORD>(baud);
  port.line_settings.ByteSize = 8;
  port.line_settings.Parity = NOPARITY;
  port.line_settings.StopBits = ONESTOPBIT;
  return SetCommState(port.handle, &port.line_settings) != FALSE;
}

// All five time-outs are replaced; together they give receive() and send()
// their contracts in transport.h.
bool configure_timeouts(Port& port) noexcept {
  if (!GetCommTimeouts(port.handle, &port.timeouts)) {
    return false;
  }
  port.timeouts.ReadIntervalTimeout = read_interval_ms;
  port.timeouts.ReadTotalTimeoutMultiplier = read_total_per_byte_ms;
  port.timeouts.ReadTotalTimeoutConstant = read_total_constant_ms;
  port.timeouts.WriteTotalTimeoutMultiplier = write_total_per_byte_ms;
  port.timeouts.WriteTotalTimeoutConstant = write_total_constant_ms;
  return SetCommTimeouts(port.handle, &port.timeouts) != FALSE;
}

// The events of the port's waits, made once: a port that cannot have them
// cannot wait, so it does not open.
bool make_events(Port& port) noexcept {
  if (port.io_done == nullptr) {
    port.io_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  if (port.interrupt_event == nullptr) {
    port.interrupt_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  return port.io_done != nullptr && port.interrupt_event != nullptr;
}

// Runs an overlapped read or write, just started by the call that returned
// started, to its end; transferred gets the bytes moved. The COMMTIMEOUTS end
// it, so this never waits beyond them.
bool finish_io(const Port& port, OVERLAPPED& io, BOOL started, DWORD& transferred) noexcept {
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return GetOverlappedResult(port.handle, &io, &transferred, TRUE) != FALSE;
}

}  // namespace

Port& make_port(PortSpace& space) noexcept { return *new (space.bytes) Port{}; }

void end_port(Port& port) noexcept {
  close(port);
  for (HANDLE event : {port.io_done, port.interrupt_event}) {
    if (event != nullptr) {
      (void)CloseHandle(event);
    }
  }
  port.~Port();
}

bool open(Port& port, const char* name, int baud) noexcept {
  close(port);
  if (name == nullptr) {
    return failed(port, ERROR_INVALID_PARAMETER);
  }
  if (!make_events(port)) {
    return failed(port);
  }
  // No sharing: the port is ours alone while open. Overlapped I/O, so that a
  // wait can be interrupted. The handle is recorded at once, so that a port
  // whose configuration fails below stays open until close().
  port.handle =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (!handle_is_open(port)) {
    return failed(port);
  }
  return (configure_line(port, baud) && SetupComm(port.handle, input_queue_bytes, output_queue_bytes) &&
          configure_timeouts(port)) ||
         failed(port);
}

void close(Port& port) noexcept {
  if (handle_is_open(port)) {
    (void)CloseHandle(port.handle);
  }
  port.handle = nullptr;
  port.line_settings = DCB{};
  port.timeouts = COMMTIMEOUTS{};
  port.input_status = COMSTAT{};
  port.error_flags = port.bytes_written = port.bytes_read = 0;
  port.byte_held = false;
}

bool is_open(const Port& port) noexcept { return handle_is_open(port); }

bool send(Port& port, const std::uint8_t* frame, std::size_t length) noexcept {
  port.bytes_written = 0;
  if (!handle_is_open(port)) {
    return failed(port, ERROR_INVALID_HANDLE);
  }
  if ((frame == nullptr && length > 0) || !fits_dword(length)) {
    return failed(port, ERROR_INVALID_PARAMETER);
  }
  // Whatever the device sent earlier and nobody read is stale once a new
  // command goes out.
  (void)PurgeComm(port.handle, PURGE_TXCLEAR);
  (void)PurgeComm(port.handle, PURGE_RXCLEAR);
  port.byte_held = false;
  const DWORD wanted = static_cast<DWORD>(length);
  // A write that the time-outs end early still reports success, with fewer
  // bytes written: only the whole frame counts.
  OVERLAPPED io = overlapped_on(port);
  if (!finish_io(port, io, WriteFile(port.handle, frame, wanted, nullptr, &io), port.bytes_written)) {
    return failed(port);
  }
  return port.bytes_written == wanted || failed(port, ERROR_TIMEOUT);
}

bool receive(Port& port, std::uint8_t* buffer, std::size_t count) noexcept {
  port.bytes_read = 0;
  if (count == 0) {
    return true;
  }
  if (!handle_is_open(port)) {
    return failed(port, ERROR_INVALID_HANDLE);
  }
  if (buffer == nullptr || !fits_dword(count)) {
    return failed(port, ERROR_INVALID_PARAMETER);
  }
  // The byte that a wait took off the line comes first.
  std::size_t taken = 0;
  if (port.byte_held) {
    buffer[taken++] = port.held_byte;
    port.byte_held = false;
    if (count == 1) {
      port.bytes_read = 1;
      return true;
    }
  }
  const DWORD wanted = static_cast<DWORD>(count - taken);
  // The read time-outs end a read that comes short with success and fewer
  // bytes; those bytes are consumed all the same.
  OVERLAPPED io = overlapped_on(port);
  DWORD got = 0;
  const bool ok = finish_io(port, io, ReadFile(port.handle, buffer + taken, wanted, nullptr, &io), got);
  port.bytes_read = got + static_cast<DWORD>(taken);
  if (!ok) {
    return failed(port);
  }
  return got == wanted || failed(port, ERROR_TIMEOUT);
}

long pending(Port& port) noexcept {
  if (!handle_is_open(port)) {
    failed(port, ERROR_INVALID_HANDLE);
    return -1;
  }
  const long queued = windows::input_queue(port);
  return queued < 0 ? queued : queued + (port.byte_held ? 1 : 0);
}

int last_os_error(const Port& port) noexcept { return static_cast<int>(port.os_error.load()); }

}  // namespace tavex::link

// The module entry: loading and unloading do nothing of the library's own. A
// port left open stays open until the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
