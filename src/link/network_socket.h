// SPDX-License-Identifier: MIT
// What the network link needs of the platform's sockets, one file per
// platform: network_posix.cpp (BSD sockets, poll() on the socket and a
// wake-up descriptor) and network_windows.cpp (Winsock, an event on the
// socket and an interrupt event in one WaitForMultipleObjects). The link
// itself (network.cpp) is the same on both.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavex::link::net {

// The platform's handles of one network port, in fields wide enough for
// either platform: the socket, and the wake-up of its waits (POSIX: the
// descriptors of posix_wake.h; Windows: the interrupt event, and the event
// that the socket's readiness sets). The wake-up is made at the first open
// and kept until the record ends, so that an interrupt never meets one being
// replaced.
struct Handles {
  std::intptr_t socket = -1;
  std::intptr_t wake[2] = {-1, -1};
  // Windows: the socket's events that a wait took and that still hold (a
  // closed connection is reported once).
  long held_events = 0;
  bool started = false;
};

// The platform's error numbers for what the network link records.
struct Errors {
  int not_open;        // no connection (POSIX EBADF)
  int timed_out;       // a send, a receive or the negotiation took too long (ETIMEDOUT)
  int closed;          // the server closed the connection (ECONNRESET)
  int bad_address;     // not HOST:PORT (EDESTADDRREQ)
  int name_not_found;  // the host name does not resolve (ENOENT)
  int rate_refused;    // the server refused the line settings (EINVAL)
  int interrupted;     // msr_interrupt during the connect (EINTR)
};
extern const Errors errors;

// Makes the wake-up (and starts Winsock) with the first open, and drops an
// interrupt left from an earlier connection; 0 or the error. finish()
// undoes it when the record ends.
int start(Handles& handles) noexcept;
void finish(Handles& handles) noexcept;

// Resolves host (getaddrinfo: the only call of the link that allocates, in
// the system's resolver, and that may block on a name server) and connects
// to its addresses in turn within limit, non-blocking, TCP_NODELAY on; an
// interrupt ends the connect. 0 with handles.socket set, or the error of the
// last address tried (refused, unreachable, timed out, not found).
int connect(Handles& handles, const char* host, const char* port, std::chrono::milliseconds limit) noexcept;

void close_socket(Handles& handles) noexcept;

// One non-blocking receive or send: the count moved; 0 from receive when
// the server closed the connection; -1 with error 0 when it would block, or
// with the error.
long receive_some(Handles& handles, std::uint8_t* buffer, std::size_t room, int& error) noexcept;
long send_some(Handles& handles, const std::uint8_t* bytes, std::size_t count, int& error) noexcept;

enum class Ready : unsigned char { ready, timed_out, interrupted, failed };

// Sleeps until the socket can be read (or written), timeout_ms passes (-1:
// no limit) or, when interruptible, an interrupt comes, which is then used
// up. A closed or failed connection counts as ready: the next receive or send
// tells. failed with error when the wait itself fails.
Ready wait(Handles& handles, bool for_write, int timeout_ms, bool interruptible, int& error) noexcept;

// Ends the interruptible wait in progress, or else the next one. Never
// blocks; async-signal-safe on POSIX.
void signal(const Handles& handles) noexcept;

}  // namespace tavex::link::net
