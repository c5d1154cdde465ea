// SPDX-License-Identifier: MIT
// The transport: the single serial port of the library and the few operations
// that the protocol code needs of it. Exactly one implementation is linked into
// each build (posix.cpp, windows.cpp, or an in-memory one for tests and
// fuzzing); the protocol code sees no operating-system type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavex::link {

// Opens the named device and configures it: raw 8N1 at the given rate,
// exclusive use, the read and write time-outs below. Any port already open is
// closed first. The port counts as open as soon as the device itself was opened:
// a configuration failure (a rate the driver rejects, a device that is no serial
// port) returns false and leaves it open, until close(). Returns true when the
// port is open and configured.
bool open(const char* name, int baud) noexcept;

// Closes the port if one is open; safe to call at any time.
void close() noexcept;

// True between a successful open of the device and close().
bool is_open() noexcept;

// Discards what is left unsent of an earlier frame, then bytes received and not
// yet read, then writes the whole frame within 100 ms + 100 ms per byte. True
// when every byte was written; false without an open port, on a write error,
// or at the time-out. A frame written in full is never discarded by the next
// send, even when the device has not read it yet.
bool send(const std::uint8_t* frame, std::size_t length) noexcept;

// Reads exactly count bytes into buffer. Ends when the count has arrived (true),
// or false: 1000 ms + 1 ms per requested byte after it began, more than 100 ms
// after a byte once one has come, on a read error or hang-up, or without an open
// port. Bytes that arrived before a failure are consumed. A count of 0 succeeds
// at once.
bool receive(std::uint8_t* buffer, std::size_t count) noexcept;

// The number of received bytes waiting to be read, without waiting; -1 without
// an open port or when the query fails (device gone, line hung up). Each call
// also clears the port's error state where the platform keeps one.
long pending() noexcept;

// Time-outs, in milliseconds.
inline constexpr unsigned read_interval_ms = 100;
inline constexpr unsigned read_total_per_byte_ms = 1;
inline constexpr unsigned read_total_constant_ms = 1000;
inline constexpr unsigned write_total_per_byte_ms = 100;
inline constexpr unsigned write_total_constant_ms = 100;

// Driver queue sizes requested at open, in bytes, where the platform has them.
inline constexpr unsigned input_queue_bytes = 1024;
inline constexpr unsigned output_queue_bytes = 1024;

}  // namespace tavex::link
