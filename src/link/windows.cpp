// SPDX-License-Identifier: MIT
// The transport on Windows serial ports (kernel32 serial communications):
// open, configure, send and close; the receive and the pending count are in
// windows_receive.cpp, the wait in windows_wait.cpp. Every read and write
// runs to its end before it returns, and the driver bounds it by the
// COMMTIMEOUTS set at open, so no code here measures time.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "link/rate_rule.h"
#include "link/windows_port.h"

namespace tavex::link {

static_assert(sizeof(SerialPort) <= serial_port_bytes && alignof(SerialPort) <= alignof(SerialSpace));

namespace windows {

bool failed(SerialPort& port, DWORD error) noexcept { return port.link.failed(static_cast<int>(error)); }

bool failed(SerialPort& port) noexcept { return failed(port, GetLastError()); }

namespace {

// INVALID_HANDLE_VALUE, without the C-style casts of its macro.
HANDLE invalid_handle() noexcept { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

}  // namespace

bool handle_is_open(const SerialPort& port) noexcept {
  return port.handle != nullptr && port.handle != invalid_handle();
}

OVERLAPPED overlapped_on(const SerialPort& port) noexcept {
  OVERLAPPED io{};
  io.hEvent = port.io_done;
  return io;
}

long input_queue(SerialPort& port) noexcept {
  // Also clears the port's error state. A failed query (the device went away)
  // leaves the status record as it was, and the count is not trusted.
  port.driver_waiting = 0;
  if (!ClearCommError(port.handle, &port.error_flags, &port.input_status)) {
    failed(port, GetLastError());
    return -1;
  }
  port.driver_waiting = port.input_status.cbInQue;
  return static_cast<long>(port.input_status.cbInQue);
}

bool finish_io(const SerialPort& port, OVERLAPPED& io, BOOL started, DWORD& transferred) noexcept {
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return GetOverlappedResult(port.handle, &io, &transferred, TRUE) != FALSE;
}

}  // namespace windows

namespace {

using windows::finish_io;
using windows::fits_dword;
using windows::handle_is_open;
using windows::overlapped_on;

using windows::failed;

// The open ports of the process, for DllMain. Calls on different devices run
// on different threads, so the list has a lock of its own.
std::mutex open_ports_lock;
SerialPort* open_ports = nullptr;

void list_open(SerialPort& port) noexcept {
  const std::lock_guard<std::mutex> held(open_ports_lock);
  port.next_open = open_ports;
  port.previous_open = nullptr;
  if (open_ports != nullptr) {
    open_ports->previous_open = &port;
  }
  open_ports = &port;
}

void unlist_open(SerialPort& port) noexcept {
  const std::lock_guard<std::mutex> held(open_ports_lock);
  if (port.previous_open != nullptr) {
    port.previous_open->next_open = port.next_open;
  } else if (open_ports == &port) {
    open_ports = port.next_open;
  }
  if (port.next_open != nullptr) {
    port.next_open->previous_open = port.previous_open;
  }
  port.next_open = port.previous_open = nullptr;
}

// True when the rate the driver applies is within 2% of the one asked for:
// what a UART's clock divider makes of a rate. A driver may take a rate it
// cannot make and keep another (Wine's maps odd rates to 38400).
bool rate_applied(DWORD applied, int asked) noexcept { return rate_within_tolerance(applied, asked); }

// 8 data bits, no parity, one stop bit at the caller's rate, and every other
// field of the line set too, as cfmakeraw() does on POSIX: binary, no parity
// check, no flow control of either kind (XON and XOFF bytes are data), no
// error replacement, no dropped NULs, no abort on errors, DTR and RTS on. The
// driver refuses rates it cannot set; a rate of 0 or below is refused here in
// the same way, since no driver can use it and a DWORD would turn it into a
// huge positive rate. The rate read back must be the one asked for.
bool configure_line(SerialPort& port, int baud) noexcept {
  port.line_settings = DCB{};
  port.line_settings.DCBlength = sizeof(DCB);
  if (!GetCommState(port.handle, &port.line_settings)) {
    return false;
  }
  if (baud <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DCB& line = port.line_settings;
  line.BaudRate = static_cast<DWORD>(baud);
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fTXContinueOnXoff = TRUE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  line.fAbortOnError = FALSE;
  if (!SetCommState(port.handle, &line)) {
    return false;
  }
  DCB applied{};
  applied.DCBlength = sizeof(DCB);
  if (!GetCommState(port.handle, &applied)) {
    return false;
  }
  if (!rate_applied(applied.BaudRate, baud)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// All five time-outs are replaced; together they give receive() and send()
// their contracts in transport.h.
bool configure_timeouts(SerialPort& port) noexcept {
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
bool make_events(SerialPort& port) noexcept {
  if (port.io_done == nullptr) {
    port.io_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  if (port.interrupt_event == nullptr) {
    port.interrupt_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  return port.io_done != nullptr && port.interrupt_event != nullptr;
}

}  // namespace

SerialPort& make_serial_port(SerialSpace& space, LinkState& link) noexcept {
  return *new (space.bytes) SerialPort(link);
}

void end_serial_port(SerialPort& port) noexcept {
  for (HANDLE event : {port.io_done, port.interrupt_event}) {
    if (event != nullptr) {
      (void)CloseHandle(event);
    }
  }
  port.~SerialPort();
}

bool open(SerialPort& port, const char* name, int baud) noexcept {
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
  // A file, a pipe or a disk would take the frames as data: anything that is
  // not a character device is closed at once, as if it had not opened.
  if (GetFileType(port.handle) != FILE_TYPE_CHAR) {
    (void)CloseHandle(port.handle);
    port.handle = nullptr;
    return failed(port, ERROR_BAD_DEVICE);
  }
  list_open(port);
  return (configure_line(port, baud) && SetupComm(port.handle, input_queue_bytes, output_queue_bytes) &&
          configure_timeouts(port)) ||
         failed(port);
}

void close(SerialPort& port) noexcept {
  if (handle_is_open(port)) {
    unlist_open(port);
    (void)CloseHandle(port.handle);
  }
  port.handle = nullptr;
  port.line_settings = DCB{};
  port.timeouts = COMMTIMEOUTS{};
  port.input_status = COMSTAT{};
  port.error_flags = port.bytes_written = port.bytes_read = port.driver_waiting = 0;
  port.output_unsent = false;
  port.frame_just_sent = false;
}

bool is_open(const SerialPort& port) noexcept { return handle_is_open(port); }

bool send(SerialPort& port, const std::uint8_t* frame, std::size_t length) noexcept {
  port.bytes_written = 0;
  if (!handle_is_open(port)) {
    return failed(port, ERROR_INVALID_HANDLE);
  }
  if ((frame == nullptr && length > 0) || !fits_dword(length)) {
    return failed(port, ERROR_INVALID_PARAMETER);
  }
  // Whatever the device sent earlier and nobody read is stale once a new
  // command goes out. A write returns once its bytes are queued for the
  // line, so purging the output queue too would cut off the previous frame:
  // only the rest of a frame whose send failed is discarded.
  if (port.output_unsent) {
    (void)PurgeComm(port.handle, PURGE_TXCLEAR);
  }
  (void)PurgeComm(port.handle, PURGE_RXCLEAR);
  port.link.received.clear();
  port.driver_waiting = 0;
  port.frame_just_sent = false;
  port.output_unsent = true;
  const DWORD wanted = static_cast<DWORD>(length);
  // A write that the time-outs end early still reports success, with fewer
  // bytes written: only the whole frame counts.
  OVERLAPPED io = overlapped_on(port);
  if (!finish_io(port, io, WriteFile(port.handle, frame, wanted, nullptr, &io), port.bytes_written)) {
    return failed(port);
  }
  if (port.bytes_written != wanted) {
    return failed(port, ERROR_TIMEOUT);
  }
  port.output_unsent = false;
  port.frame_just_sent = true;
  return true;
}

namespace windows {

void close_open_ports() noexcept {
  const std::lock_guard<std::mutex> held(open_ports_lock);
  for (SerialPort* port = open_ports; port != nullptr; port = port->next_open) {
    (void)CloseHandle(port->handle);
    port->handle = nullptr;
  }
  open_ports = nullptr;
}

}  // namespace windows

}  // namespace tavex::link

// The module entry. FreeLibrary (reserved is NULL) closes the ports still
// open, so that a program that loads the DLL again can open them again (no
// sharing) and no handle is left behind; at process exit (reserved not NULL)
// the system closes everything, and nothing is done here.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    tavex::link::windows::close_open_ports();
  }
  return TRUE;
}
