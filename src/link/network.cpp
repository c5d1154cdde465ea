// SPDX-License-Identifier: MIT
// Opening and closing a network port: the connection, and on rfc2217:// the
// Telnet negotiation that sets the server's serial line.
#include "link/network.h"

#include <chrono>
#include <cstdint>

#include "link/deadline.h"
#include "link/network_address.h"
#include "link/network_io.h"
#include "link/network_socket.h"
#include "link/rate_rule.h"
#include "link/telnet.h"

namespace tavex::link {

namespace {

using network::failed;
using network::Refill;
using std::chrono::milliseconds;

// Reads until done() holds, within the negotiation's time-out; the device's
// bytes that come meanwhile are stale and dropped.
template <class Done>
bool read_until(NetworkPort& port, Done done) noexcept {
  const Deadline deadline{milliseconds(negotiation_timeout_ms)};
  for (;;) {
    const Refill read = network::refill(port);
    port.link.received.clear();
    if (done()) {
      return true;
    }
    if (read == Refill::ended) {
      return false;
    }
    if (read == Refill::got) {
      continue;
    }
    const milliseconds left = deadline.remaining();
    if (left == milliseconds::zero()) {
      return failed(port, net::errors.timed_out);
    }
    int error = 0;
    if (net::wait(port.handles, false, static_cast<int>(left.count()), false, error) == net::Ready::failed) {
      return failed(port, error);
    }
  }
}

// RFC 2217: the options first, then, once the server agreed to
// COM-PORT-CONTROL, the line: the rate, 8 data bits, no parity, 1 stop bit,
// no flow control. Only the rate's answer is waited for; a server that
// refuses the option, or answers a rate more than 2% off, refuses the rate.
bool negotiate(NetworkPort& port, int baud) noexcept {
  telnet::Filter& filter = port.filter;
  std::uint8_t out[telnet::Filter::opening_bytes + 5 * telnet::subnegotiation_bytes];
  const Deadline send_deadline{milliseconds(negotiation_timeout_ms)};
  if (!network::write_all(port, out, filter.opening(out), send_deadline) ||
      !read_until(port, [&] { return filter.com_port() != telnet::ComPort::unknown; })) {
    return false;
  }
  if (filter.com_port() == telnet::ComPort::refused) {
    return failed(port, net::errors.rate_refused);
  }
  std::size_t size = 0;
  size += telnet::com_port_command(telnet::set_baudrate, static_cast<std::uint32_t>(baud), 4, out + size);
  size += telnet::com_port_command(telnet::set_datasize, 8, 1, out + size);
  size += telnet::com_port_command(telnet::set_parity, telnet::parity_none, 1, out + size);
  size += telnet::com_port_command(telnet::set_stopsize, telnet::stop_bits_one, 1, out + size);
  size += telnet::com_port_command(telnet::set_control, telnet::control_no_flow, 1, out + size);
  if (!network::write_all(port, out, size, send_deadline) ||
      !read_until(port, [&] { return filter.rate_answer() != 0; })) {
    return false;
  }
  if (!rate_within_tolerance(filter.rate_answer(), baud)) {
    return failed(port, net::errors.rate_refused);
  }
  return true;
}

}  // namespace

bool is_network_name(const char* name) noexcept { return network_scheme(name) != NetworkScheme::none; }

bool open(NetworkPort& port, const char* name, int baud) noexcept {
  NetworkAddress address;
  if (!parse_network_address(name, address)) {
    return failed(port, net::errors.bad_address);
  }
  // A rate is what the answer limits are made of: none is refused before
  // anything goes out.
  if (baud <= 0) {
    return failed(port, net::errors.rate_refused);
  }
  if (const int error = net::start(port.handles); error != 0) {
    return failed(port, error);
  }
  if (const int error = net::connect(port.handles, address.host, address.port, milliseconds(connect_timeout_ms));
      error != 0) {
    return failed(port, error);
  }
  port.link.os_error = 0;
  port.telnet = address.scheme == NetworkScheme::rfc2217;
  port.filter.reset();
  return !port.telnet || negotiate(port, baud);
}

void close(NetworkPort& port) noexcept {
  if (!port.is_open()) {
    return;
  }
  net::close_socket(port.handles);
  port.telnet = false;
  port.output_unsent = false;
  port.frame_just_sent = false;
  port.filter.reset();
}

void end_network_port(NetworkPort& port) noexcept {
  close(port);
  net::finish(port.handles);
}

}  // namespace tavex::link
