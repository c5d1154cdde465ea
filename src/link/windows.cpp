// SPDX-License-Identifier: MIT
// The transport on Windows serial ports (kernel32 serial communications).
// The handle is opened for synchronous I/O; the driver does every wait, bounded
// by the COMMTIMEOUTS set at open, so no code here measures time.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "link/transport.h"

namespace tavex::link {

// The port record: the handle, the line settings and time-outs applied to it,
// the status of the last pending-input query, and the counts of the last write
// and read, and the error number of the last failure. A null handle means that no open was ever tried since the last
// close; INVALID_HANDLE_VALUE that the last open failed.
struct Port {
  HANDLE handle = nullptr;
  DCB line_settings{};
  COMMTIMEOUTS timeouts{};
  COMSTAT input_status{};
  DWORD error_flags = 0;
  DWORD bytes_written = 0;
  DWORD bytes_read = 0;
  // Read by msr_last_os_error without the device's lock.
  std::atomic<DWORD> os_error{0};
};

static_assert(sizeof(Port) <= port_space_bytes && alignof(Port) <= alignof(PortSpace));

namespace {

// Records why an operation failed (the calling thread's last error, or the
// given code where no call failed) and returns the failure.
bool failed(Port& port, DWORD error = GetLastError()) noexcept {
  port.os_error = error;
  return false;
}

// INVALID_HANDLE_VALUE, without the C-style casts of its macro.
HANDLE invalid_handle() noexcept { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

bool handle_is_open(const Port& port) noexcept { return port.handle != nullptr && port.handle != invalid_handle(); }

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

}  // namespace

Port& make_port(PortSpace& space) noexcept { return *new (space.bytes) Port{}; }

void end_port(Port& port) noexcept {
  close(port);
  port.~Port();
}

bool open(Port& port, const char* name, int baud) noexcept {
  close(port);
  if (name == nullptr) {
    return failed(port, ERROR_INVALID_PARAMETER);
  }
  // No sharing: the port is ours alone while open. No flags: synchronous I/O.
  // The handle is recorded at once, so that a port whose configuration fails
  // below stays open until close().
  port.handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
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
  const DWORD wanted = static_cast<DWORD>(length);
  // A write that the time-outs end early still reports success, with fewer
  // bytes written: only the whole frame counts.
  if (!WriteFile(port.handle, frame, wanted, &port.bytes_written, nullptr)) {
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
  const DWORD wanted = static_cast<DWORD>(count);
  // The read time-outs end a read that comes short with success and fewer
  // bytes; those bytes are consumed all the same.
  if (!ReadFile(port.handle, buffer, wanted, &port.bytes_read, nullptr)) {
    return failed(port);
  }
  return port.bytes_read == wanted || failed(port, ERROR_TIMEOUT);
}

long pending(Port& port) noexcept {
  if (!handle_is_open(port)) {
    failed(port, ERROR_INVALID_HANDLE);
    return -1;
  }
  // Also clears the port's error state. A failed query (the device went away)
  // leaves the status record as it was, and the count is not trusted.
  if (!ClearCommError(port.handle, &port.error_flags, &port.input_status)) {
    failed(port);
    return -1;
  }
  return static_cast<long>(port.input_status.cbInQue);
}

// Not yet a wait that sleeps: the synchronous handle has none.
Wait wait_readable(Port& port, int /*timeout_ms*/) noexcept {
  failed(port, ERROR_NOT_SUPPORTED);
  return Wait::failed;
}

void interrupt(Port& /*port*/) noexcept {}

int last_os_error(const Port& port) noexcept { return static_cast<int>(port.os_error.load()); }

}  // namespace tavex::link

// The module entry: loading and unloading do nothing of the library's own. A
// port left open stays open until the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
