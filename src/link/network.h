// SPDX-License-Identifier: MIT
// A port on a network serial server or the virtual device's TCP listener
// (tcp://HOST:PORT, rfc2217://HOST:PORT): the operations of transport.h
// with their contracts, over a TCP connection. The front (port.cpp) holds one
// NetworkPort in every port record and hands each operation to it while a
// connection is open.
//
// Every time-out and the answer limit are measured here on the link's clock,
// as on a serial port; the rate only sets the answer limits above, and, on
// rfc2217://, the server's line. Sending discards the bytes that have
// arrived (and on rfc2217:// asks the server to drop what it holds of the
// device's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"
#include "link/network_socket.h"
#include "link/telnet.h"
#include "link/transport.h"

namespace tavex::link {

struct NetworkPort {
  explicit NetworkPort(LinkState& shared) noexcept : link(shared) {}

  LinkState& link;
  net::Handles handles;
  // rfc2217://: Telnet, its negotiation and 0xFF doubled.
  bool telnet = false;
  // A send that failed may have left part of its frame on its way; on
  // rfc2217:// the next send asks the server to drop it.
  bool output_unsent = false;
  // The last operation was a send that wrote its frame: the receive after it
  // waits first instead of trying a read that would find nothing.
  bool frame_just_sent = false;
  telnet::Filter filter;

  bool is_open() const noexcept { return handles.socket != -1; }
};

// How long a connect may take, over every address of the name.
inline constexpr unsigned connect_timeout_ms = 3000;
// How long an rfc2217:// server may take to answer each step of the
// negotiation.
inline constexpr unsigned negotiation_timeout_ms = 2000;

// True when name is a network port's (tcp:// or rfc2217://).
bool is_network_name(const char* name) noexcept;

// open() of transport.h on a closed record: connects, and on rfc2217://
// sets the server's line (a refusal, or a rate answered more than 2% off, is
// EINVAL and leaves the connection open until close()). False when it did
// not connect or the line was refused; is_open() tells which.
bool open(NetworkPort& port, const char* name, int baud) noexcept;
void close(NetworkPort& port) noexcept;
// Ends the record's wake-up, when the port record ends.
void end_network_port(NetworkPort& port) noexcept;

bool send(NetworkPort& port, const std::uint8_t* frame, std::size_t length) noexcept;
bool receive(NetworkPort& port, std::uint8_t* buffer, std::size_t count) noexcept;
long pending(NetworkPort& port) noexcept;
Wait wait_readable(NetworkPort& port, int timeout_ms) noexcept;
void interrupt(NetworkPort& port) noexcept;

}  // namespace tavex::link
