// SPDX-License-Identifier: MIT
// The platform's serial transport behind the front (port.cpp): exactly one
// implementation is linked into each build (posix.cpp, the three windows*.cpp,
// or the in-memory one of memory.cpp for tests, fuzzing and benchmarks). Each
// defines SerialPort, its own record, which lives in a SerialSpace of the port
// record, and the operations below with the contracts of transport.h; the
// fields every transport shares are the LinkState it was made with. A closed
// serial record also answers for a port that is not open at all. Nothing here
// knows of the other transports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/transport.h"

namespace tavex::link {

struct SerialPort;

// Room for the platform's record: a few handles and the line settings. Each
// platform checks at compile time that its record fits.
inline constexpr std::size_t serial_port_bytes = 256;
struct alignas(16) SerialSpace {
  std::byte bytes[serial_port_bytes];
};

// Makes a closed record in space on the shared state, and ends one (closed
// already: the front closes it first).
SerialPort& make_serial_port(SerialSpace& space, LinkState& link) noexcept;
void end_serial_port(SerialPort& port) noexcept;

// open() of transport.h on a closed record: true when the device opened and
// was configured; is_open() tells whether it opened at all.
bool open(SerialPort& port, const char* name, int baud) noexcept;
void close(SerialPort& port) noexcept;
bool is_open(const SerialPort& port) noexcept;
bool send(SerialPort& port, const std::uint8_t* frame, std::size_t length) noexcept;
bool receive(SerialPort& port, std::uint8_t* buffer, std::size_t count) noexcept;
long pending(SerialPort& port) noexcept;
Wait wait_readable(SerialPort& port, int timeout_ms) noexcept;
void interrupt(SerialPort& port) noexcept;

}  // namespace tavex::link
