// SPDX-License-Identifier: MIT
// The operations of transport.h on a network port: the same receive rule
// as the POSIX serial transport's (deadline.h), over a socket.
#include "link/network_io.h"

#include <chrono>

#include "link/deadline.h"
#include "link/network.h"
#include "link/network_socket.h"
#include "link/telnet.h"

namespace tavex::link {

namespace network {

namespace {

void send_replies(NetworkPort& port) noexcept {
  telnet::Filter& filter = port.filter;
  std::size_t sent = 0;
  while (sent < filter.reply_size()) {
    int error = 0;
    const long n = net::send_some(port.handles, filter.replies() + sent, filter.reply_size() - sent, error);
    if (n <= 0) {
      break;  // a full socket drops them; a broken one shows in the next read
    }
    sent += static_cast<std::size_t>(n);
  }
  filter.replies_sent();
}

}  // namespace

Refill refill(NetworkPort& port) noexcept {
  ReceiveBuffer& held = port.link.received;
  if (held.free_bytes() == 0) {
    return Refill::nothing;
  }
  int error = 0;
  const long n = net::receive_some(port.handles, held.free_space(), held.free_bytes(), error);
  if (n == 0) {
    failed(port, net::errors.closed);
    return Refill::ended;
  }
  if (n < 0) {
    if (error == 0) {
      return Refill::nothing;
    }
    failed(port, error);
    return Refill::ended;
  }
  std::size_t data = static_cast<std::size_t>(n);
  if (port.telnet) {
    data = port.filter.filter(held.free_space(), data);
    send_replies(port);
  }
  held.filled(data);
  return Refill::got;
}

bool write_all(NetworkPort& port, const std::uint8_t* bytes, std::size_t count, const Deadline& deadline) noexcept {
  std::size_t written = 0;
  while (written < count) {
    int error = 0;
    const long n = net::send_some(port.handles, bytes + written, count - written, error);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (error != 0) {
      return failed(port, error);
    }
    const std::chrono::milliseconds left = deadline.remaining();
    if (left == std::chrono::milliseconds::zero()) {
      return failed(port, net::errors.timed_out);
    }
    if (net::wait(port.handles, true, static_cast<int>(left.count()), false, error) == net::Ready::failed) {
      return failed(port, error);
    }
  }
  return true;
}

}  // namespace network

namespace {

using network::failed;
using std::chrono::milliseconds;

// Drops what has arrived, until a read finds nothing: an answer nobody read
// is stale once a new frame goes out. A server that never runs dry within
// the send's time fails the send.
bool discard_input(NetworkPort& port, const Deadline& deadline) noexcept {
  for (;;) {
    port.link.received.clear();
    const Refill read = network::refill(port);
    port.link.received.clear();
    if (read == Refill::nothing) {
      return true;
    }
    if (read == Refill::ended) {
      return false;
    }
    if (deadline.expired()) {
      return failed(port, net::errors.timed_out);
    }
  }
}

// The frame with every 0xFF doubled, behind a PURGE-DATA that asks the
// server to drop what the device sent and we have not had (and what is left
// of a frame whose send failed), in pieces of a stack buffer.
bool send_telnet(NetworkPort& port, std::uint8_t purge, const std::uint8_t* frame, std::size_t length,
                 const Deadline& deadline) noexcept {
  std::uint8_t piece[256];
  std::size_t size = telnet::com_port_command(telnet::purge_data, purge, 1, piece);
  std::size_t done = 0;
  for (;;) {
    std::size_t consumed = 0;
    size += telnet::escape(frame + done, length - done, piece + size, sizeof piece - size, consumed);
    done += consumed;
    if (!network::write_all(port, piece, size, deadline)) {
      return false;
    }
    if (done == length) {
      return true;
    }
    size = 0;
  }
}

}  // namespace

bool send(NetworkPort& port, const std::uint8_t* frame, std::size_t length) noexcept {
  if (!port.is_open()) {
    return failed(port, net::errors.not_open);
  }
  const Deadline deadline(milliseconds(write_total_constant_ms + write_total_per_byte_ms * length));
  if (!discard_input(port, deadline)) {
    return false;
  }
  // Computed before output_unsent is set for this frame.
  const std::uint8_t purge =
      port.output_unsent ? telnet::purge_receive | telnet::purge_transmit : telnet::purge_receive;
  port.output_unsent = true;
  const bool sent = port.telnet ? send_telnet(port, purge, frame, length, deadline)
                                : network::write_all(port, frame, length, deadline);
  if (!sent) {
    return false;
  }
  port.output_unsent = false;
  port.frame_just_sent = true;
  return true;
}

namespace {

// The network port's steps of the receive loop (receive_loop.h).
struct NetworkReceive {
  NetworkPort& port;

  Refill refill() noexcept { return network::refill(port); }
  bool wait(milliseconds left) noexcept {
    int error = 0;
    if (net::wait(port.handles, false, static_cast<int>(left.count()), false, error) == net::Ready::failed) {
      return failed(port, error);
    }
    return true;
  }
  bool timed_out() noexcept { return failed(port, net::errors.timed_out); }
  void progress(std::size_t /*got*/) noexcept {}
};

}  // namespace

bool receive(NetworkPort& port, std::uint8_t* buffer, std::size_t count) noexcept {
  const bool read_first = !port.frame_just_sent;
  port.frame_just_sent = false;
  if (count == 0) {
    return true;
  }
  if (!port.is_open()) {
    return failed(port, net::errors.not_open);
  }
  NetworkReceive steps{port};
  return receive_through(port.link, steps, buffer, count, read_first);
}

// What has arrived is read into the receive buffer, so that a closed
// connection is reported even with bytes held, and Telnet commands never
// count as waiting bytes.
long pending(NetworkPort& port) noexcept {
  port.frame_just_sent = false;
  if (!port.is_open()) {
    failed(port, net::errors.not_open);
    return -1;
  }
  for (;;) {
    const Refill read = network::refill(port);
    if (read == Refill::ended) {
      return -1;
    }
    if (read == Refill::nothing) {
      return static_cast<long>(port.link.received.size());
    }
  }
}

// An interrupt wins over bytes that came at the same time: the caller asked
// to stop. Telnet commands alone wake the wait but end it only as bytes.
Wait wait_readable(NetworkPort& port, int timeout_ms) noexcept {
  port.frame_just_sent = false;
  if (!port.is_open()) {
    failed(port, net::errors.not_open);
    return Wait::failed;
  }
  const Deadline deadline(milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
  for (;;) {
    const bool buffered = port.link.received.size() > 0;
    const int limit = buffered ? 0 : timeout_ms < 0 ? -1 : static_cast<int>(deadline.remaining().count());
    int error = 0;
    const net::Ready ready = net::wait(port.handles, false, limit, true, error);
    if (ready == net::Ready::interrupted) {
      return Wait::interrupted;
    }
    if (ready == net::Ready::failed) {
      failed(port, error);
      return Wait::failed;
    }
    if (buffered) {
      return Wait::ready;
    }
    if (ready == net::Ready::timed_out) {
      if (timeout_ms >= 0 && deadline.expired()) {
        return Wait::timed_out;
      }
      continue;
    }
    if (network::refill(port) == Refill::ended) {
      return Wait::failed;
    }
  }
}

void interrupt(NetworkPort& port) noexcept { net::signal(port.handles); }

}  // namespace tavex::link
