// SPDX-License-Identifier: MIT
// The link: one port, the port record, and the few operations that the
// protocol code needs of it. The code above sees only this interface and no
// operating-system type. Behind it, the front (port.cpp) keeps what every
// transport shares and hands each operation to the transport open in the
// record: the platform's serial port (serial.h: exactly one implementation is
// linked into each build, posix.cpp, windows*.cpp, or the in-memory one of
// memory.cpp for tests, fuzzing and benchmarks), or a caller's byte stream
// (stream.h, open_stream()). Every transport meets the contracts below.
//
// A port record lives inside a device (the library's default device or one
// that msr_open made), in a PortSpace that the device owns: the link
// allocates nothing. Operations on one port are not safe to run at once from
// several threads (the device's lock orders them), except interrupt().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tavexmsr.h"
#include "tavexmsr_device.h"

namespace tavex::link {

// The port record; only the front knows what it holds.
struct Port;

// Room for a port record inside a device: one receive buffer of 4 KiB, which
// whichever transport is open uses, and a few hundred bytes of state (the
// serial record, the stream's, the network connection's). The front checks
// at compile time that the record fits.
inline constexpr std::size_t port_space_bytes = 4736;
struct alignas(16) PortSpace {
  std::byte bytes[port_space_bytes];
};

// Makes a closed port record in space, and ends one (closing it first). A
// record must be ended before its space is reused or freed.
Port& make_port(PortSpace& space) noexcept;
void end_port(Port& port) noexcept;

// Opens the named device and configures it: raw 8N1 at the given rate,
// exclusive use, the read and write time-outs below; or, for a name that
// begins with tcp:// or rfc2217://, connects to that server (network.h:
// rfc2217:// sets the server's line to the same 8N1 at the rate; raw tcp://
// leaves the line as the server has it, and the rate sets the answer limits
// only). Any port already open in this record is closed first. The port
// counts as open as soon as the device (or the connection) was opened: a configuration failure (a rate the driver
// rejects or does not apply, within 2%, when read back) returns false and leaves it open, until close(). A device that
// is no serial port (POSIX: not a terminal; Windows: not a character device) is closed at once and nothing is recorded,
// as for one that does not open. Returns true when the port is open and
// configured.
bool open(Port& port, const char* name, int baud) noexcept;

// Opens the record on the caller's byte stream instead of a device, closing
// whatever was open in it first. calls was checked by the caller: every
// member but close is set, and baud is above 0. Every operation here then
// works on the stream, within the same time-outs, until close(), which calls
// the stream's close member once. Cannot fail: the stream is not used yet.
void open_stream(Port& port, const msr_stream& calls, int baud) noexcept;

// Closes the port if one is open; safe to call at any time.
void close(Port& port) noexcept;

// True between a successful open of the device and close().
bool is_open(const Port& port) noexcept;

// Discards what is left unsent of an earlier frame, then bytes received and not
// yet read (those the port holds and the driver's), then writes the whole
// frame within 100 ms + 100 ms per byte. True when every byte was written;
// false without an open port, on a write error, or at the time-out.
//
// What happens to output still queued from the frame before, on every
// platform: only the rest of a frame whose send failed is discarded (POSIX
// TCOFLUSH, Windows PurgeComm with PURGE_TXCLEAR); a frame written in full is
// never discarded by the next send, even when the device has not read it yet.
bool send(Port& port, const std::uint8_t* frame, std::size_t length) noexcept;

// Reads exactly count bytes into buffer. Ends when the count has arrived (true),
// or false: 1000 ms + 1 ms per requested byte after it began, more than 100 ms
// after a byte once one has come, on a read error or hang-up, or without an open
// port. Bytes that arrived before a failure are consumed. A count of 0 succeeds
// at once. A transport may take more off the line than was asked, without
// waiting for it, and keep it for the next receive: such bytes count as
// pending and are discarded by the next send, as the driver's are.
bool receive(Port& port, std::uint8_t* buffer, std::size_t count) noexcept;

// The number of received bytes waiting to be read (held by the port or by the
// driver; on Windows including the byte that a wait took off the line and
// holds for the next receive), without waiting; -1 without an open port or
// when the query fails (device gone, line hung up, even with bytes held).
// Each call also clears the port's error state where the platform keeps one.
long pending(Port& port) noexcept;

// How a wait for input ended.
enum class Wait : unsigned char {
  ready,        // a received byte is waiting to be read (pending() > 0)
  timed_out,    // timeout_ms passed first
  interrupted,  // interrupt() was called during the wait or before it
  failed,       // no open port, the line hung up, or the wait itself failed
};

// Sleeps in the kernel until a byte has arrived, timeout_ms passes (-1: no
// limit, 0: a look without waiting), or interrupt() is called, and reads
// nothing. An interrupt made before the wait ends it at once; either way the
// interrupt is used up (several before one wait count as one).
Wait wait_readable(Port& port, int timeout_ms) noexcept;

// Ends the wait in progress on the port, or else its next one, with
// Wait::interrupted. Never blocks; safe from any thread while the record
// exists, and from a signal handler (async-signal-safe).
void interrupt(Port& port) noexcept;

// The operating system's error number (errno; GetLastError on Windows) of the
// last operation on this port that failed, 0 if none has since make_port().
// A time-out counts as ETIMEDOUT on POSIX and ERROR_TIMEOUT on Windows; a
// hang-up as EIO on POSIX. A failed open() records its cause: POSIX ENOENT,
// EACCES, EBUSY (in use: another opener's lock or TIOCEXCL), ENOTTY (no
// terminal), EINVAL (a rate refused or not applied); Windows CreateFileA's
// error, ERROR_BAD_DEVICE (no character device), ERROR_INVALID_PARAMETER (a
// rate refused or not applied), or the error of the configuring call. On a stream, a failure of the stream counts as
// EIO on POSIX and ERROR_BROKEN_PIPE on Windows.
int last_os_error(const Port& port) noexcept;

// What a failed open leaves its caller: sets the calling thread's error
// number (errno; on Windows its last error, SetLastError) to error.
void set_thread_error(int error) noexcept;

// The platform's error numbers for the causes of a failed open that the
// exports find before the link is asked: an argument refused (EINVAL;
// ERROR_INVALID_PARAMETER) and no memory for a device (ENOMEM;
// ERROR_NOT_ENOUGH_MEMORY).
struct OpenErrors {
  int invalid_argument;
  int no_memory;
};
extern const OpenErrors open_errors;

// The bit rate that open() was last given, in bits per second; 0 before any
// open and after close().
int line_rate(const Port& port) noexcept;

// The overall limit of one answer: from begin_answer() until end_answer(),
// every receive on the port also ends, failing, once limit has passed since
// begin_answer(), besides its own time-outs above; one that begins after it
// fails at once. end_answer() lifts the limit.
void begin_answer(Port& port, std::chrono::milliseconds limit) noexcept;
void end_answer(Port& port) noexcept;

// Time-outs, in milliseconds: the public header's, which the platforms apply.
inline constexpr unsigned read_interval_ms = MSR_RECEIVE_INTERVAL_MS;
inline constexpr unsigned read_total_per_byte_ms = MSR_RECEIVE_TIMEOUT_PER_BYTE_MS;
inline constexpr unsigned read_total_constant_ms = MSR_RECEIVE_TIMEOUT_MS;
inline constexpr unsigned write_total_per_byte_ms = MSR_SEND_TIMEOUT_PER_BYTE_MS;
inline constexpr unsigned write_total_constant_ms = MSR_SEND_TIMEOUT_MS;

// Driver queue sizes requested at open, in bytes, where the platform has them.
inline constexpr unsigned input_queue_bytes = 1024;
inline constexpr unsigned output_queue_bytes = 1024;

}  // namespace tavex::link
