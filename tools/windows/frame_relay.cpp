// SPDX-License-Identifier: MIT
// --verbose on a COM port. Windows has no pseudo-terminals to hand the
// library in place of the port, so the tool opens the port itself and hands
// the library a byte stream on it (msr_open_stream), printing each frame as
// the library writes it and each reply as it arrives: a reply read in pieces
// is printed as one line before the next frame, or when the device closes.
#include "frame_relay.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "hex_bytes.h"
#include "port_diagnosis.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The rates the relay sets, as on POSIX, where it needs a named termios speed.
constexpr int standard_rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

void print_line(const char* direction, const Bytes& bytes) {
  const std::string line = std::string(direction) + " " + common::hex_pairs(bytes) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Read time-outs that make ReadFile return at once with what has arrived, and
// none (a read of one byte sleeps until it comes) for a wait.
COMMTIMEOUTS timeouts(bool wait_for_a_byte, DWORD write_ms) {
  COMMTIMEOUTS value{};
  value.ReadIntervalTimeout = wait_for_a_byte ? 0 : MAXDWORD;
  value.WriteTotalTimeoutConstant = write_ms;
  return value;
}

// What a wait's read of one byte ended with.
enum class Waited { byte, empty, woken, failed };

// The line and the stream's calls on it.
struct RelayLine {
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE io_done = nullptr;          // the overlapped calls' event
  HANDLE wake = nullptr;             // set by msr_interrupt, taken by the next wait
  std::optional<std::uint8_t> held;  // the byte a wait read, for the next read
  Bytes reply;                       // device bytes not printed yet

  ~RelayLine() {
    flush_reply();
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    if (io_done != nullptr) CloseHandle(io_done);
    if (wake != nullptr) CloseHandle(wake);
  }

  void flush_reply() {
    if (!reply.empty()) print_line("device<", reply);
    reply.clear();
  }

  // One overlapped call, waited for to its end; the bytes moved, or -1.
  int finish(BOOL started, OVERLAPPED& io) {
    DWORD moved = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
    return GetOverlappedResult(port, &io, &moved, TRUE) ? static_cast<int>(moved) : -1;
  }

  int write(const unsigned char* bytes, int length, int timeout_ms);
  int read(unsigned char* buffer, int capacity);
  int wait(int timeout_ms);
  Waited wait_once(DWORD limit_ms);
};

int RelayLine::write(const unsigned char* bytes, int length, int timeout_ms) {
  flush_reply();
  print_line("host>", Bytes(bytes, bytes + length));
  COMMTIMEOUTS writing = timeouts(false, static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms));
  if (!SetCommTimeouts(port, &writing)) return -1;
  OVERLAPPED io{};
  io.hEvent = io_done;
  return finish(WriteFile(port, bytes, static_cast<DWORD>(length), nullptr, &io), io);
}

int RelayLine::read(unsigned char* buffer, int capacity) {
  int copied = 0;
  if (held) {
    buffer[copied++] = *held;
    held.reset();
  }
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) return copied > 0 ? copied : -1;
  const DWORD wanted = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(capacity - copied));
  if (wanted > 0) {
    OVERLAPPED io{};
    io.hEvent = io_done;
    const int got = finish(ReadFile(port, buffer + copied, wanted, nullptr, &io), io);
    if (got < 0) return copied > 0 ? copied : -1;
    copied += got;
  }
  reply.insert(reply.end(), buffer, buffer + copied);
  return copied;
}

// Reads one byte, sleeping until it comes, limit_ms passes or a wake; the
// byte is held for the next read.
Waited RelayLine::wait_once(DWORD limit_ms) {
  std::uint8_t byte = 0;
  OVERLAPPED io{};
  io.hEvent = io_done;
  bool woken = false;
  if (!ReadFile(port, &byte, 1, nullptr, &io)) {
    if (GetLastError() != ERROR_IO_PENDING) return Waited::failed;
    const HANDLE either[] = {wake, io_done};  // the wake first: when both are set, stop
    const DWORD woke = WaitForMultipleObjects(2, either, FALSE, limit_ms);
    woken = woke == WAIT_OBJECT_0;
    if (woke != WAIT_OBJECT_0 + 1) CancelIoEx(port, &io);
  }
  DWORD got = 0;
  const bool done = GetOverlappedResult(port, &io, &got, TRUE) != 0;
  if (done && got == 1) {
    held = byte;
    return Waited::byte;
  }
  if (!done && GetLastError() != ERROR_OPERATION_ABORTED) return Waited::failed;
  return woken ? Waited::woken : Waited::empty;
}

int RelayLine::wait(int timeout_ms) {
  if (held) return 1;
  if (WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return 0;  // a wake made before the wait
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) return -1;
  if (status.cbInQue > 0) return 1;
  COMMTIMEOUTS waiting = timeouts(true, 0);
  if (!SetCommTimeouts(port, &waiting)) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  Waited waited = Waited::empty;
  // A read that the driver ended without a byte is read again for the time left.
  while (waited == Waited::empty && (timeout_ms < 0 || Clock::now() < deadline)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    waited = wait_once(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(std::max<long long>(left, 0)));
  }
  COMMTIMEOUTS reading = timeouts(false, 0);
  if (!SetCommTimeouts(port, &reading) || waited == Waited::failed) return -1;
  return waited == Waited::byte ? 1 : 0;
}

RelayLine& relay_of(void* context) { return *static_cast<RelayLine*>(context); }

int MSR_CALL stream_write(void* context, const unsigned char* bytes, int length, int timeout_ms) {
  return relay_of(context).write(bytes, length, timeout_ms);
}
int MSR_CALL stream_read(void* context, unsigned char* buffer, int capacity) {
  return relay_of(context).read(buffer, capacity);
}
int MSR_CALL stream_wait(void* context, int timeout_ms) { return relay_of(context).wait(timeout_ms); }
void MSR_CALL stream_wake(void* context) { SetEvent(relay_of(context).wake); }
void MSR_CALL stream_close(void* context) { relay_of(context).flush_reply(); }

// The port raw at baud, 8N1, no flow control, for this program alone.
HANDLE open_raw(const std::string& path, int baud) {
  const HANDLE port =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) return port;
  DCB line{};
  line.DCBlength = sizeof line;
  COMMTIMEOUTS reading = timeouts(false, 0);
  const bool character_device = GetFileType(port) == FILE_TYPE_CHAR;
  const bool set = character_device && GetCommState(port, &line);
  line.BaudRate = static_cast<DWORD>(baud);
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = line.fOutxDsrFlow = line.fDsrSensitivity = FALSE;
  line.fOutX = line.fInX = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  if (!set || !SetCommState(port, &line) || !SetCommTimeouts(port, &reading) ||
      !PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
    // The cause stays the last error, as msr_open leaves it, for the words
    // of diagnose_open_failure(); no character device at all is ERROR_BAD_DEVICE.
    const DWORD cause = character_device ? GetLastError() : ERROR_BAD_DEVICE;
    CloseHandle(port);
    SetLastError(cause);
    return INVALID_HANDLE_VALUE;
  }
  return port;
}

}  // namespace

struct FrameRelay::Impl : RelayLine {};

FrameRelay::FrameRelay(const std::string& path, int baud) : impl_(std::make_unique<Impl>()) {
  if (std::find(std::begin(standard_rates), std::end(standard_rates), baud) == std::end(standard_rates)) {
    throw ToolError(ExitCode::usage,
                    "--verbose on a real port takes a standard bit rate (1200 to 230400), not " + std::to_string(baud));
  }
  impl_->port = open_raw(path, baud);
  if (impl_->port == INVALID_HANDLE_VALUE) {
    const int cause = failed_open_error();
    throw ToolError(ExitCode::link, "cannot open " + path + ": " + diagnose_open_failure(path, baud, cause));
  }
  impl_->io_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  impl_->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (impl_->io_done == nullptr || impl_->wake == nullptr) {
    throw ToolError(ExitCode::failure, "--verbose: cannot make the relay's events");
  }
}

FrameRelay::~FrameRelay() = default;

int FrameRelay::open(int baud, msr_device** device) {
  const msr_stream stream{
      static_cast<RelayLine*>(impl_.get()), stream_write, stream_read, stream_wait, stream_wake, stream_close};
  return msr_open_stream(&stream, baud, device);
}

}  // namespace tavex::tool
