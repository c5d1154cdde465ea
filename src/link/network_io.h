// SPDX-License-Identifier: MIT
// The network link's reads and writes, shared by its open (network.cpp) and
// its operations (network_io.cpp): what has arrived, through the Telnet
// filter on rfc2217://, into the receive buffer; whole byte runs out within
// a deadline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/deadline.h"
#include "link/network.h"
#include "link/receive_loop.h"

namespace tavex::link::network {

// Records why an operation failed and returns false.
inline bool failed(NetworkPort& port, int error) noexcept { return port.link.failed(error); }

using link::Refill;

// One read of what has arrived into the receive buffer's free space, through
// the filter; the answers that the filter owes the server are sent at once
// (as far as the socket takes them without waiting).
Refill refill(NetworkPort& port) noexcept;

// Writes count bytes as they are (already escaped), waiting for room until
// deadline. False, recorded, on an error or at the deadline.
bool write_all(NetworkPort& port, const std::uint8_t* bytes, std::size_t count, const Deadline& deadline) noexcept;

}  // namespace tavex::link::network
