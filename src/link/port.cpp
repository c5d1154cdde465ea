// SPDX-License-Identifier: MIT
// The front of the link: the port record that the code above sees, holding
// what every transport shares and the record of each transport, and the one
// place where an operation is handed to the transport open in it. A platform
// file knows only its own record (serial.h), the stream link and the network
// link only theirs (stream.h, network.h).
#include <cstddef>
#include <cstdint>
#include <new>

#include "link/link_state.h"
#include "link/network.h"
#include "link/serial.h"
#include "link/stream.h"
#include "link/transport.h"

namespace tavex::link {

struct Port {
  Port() noexcept : stream(link), network(link), serial(make_serial_port(serial_space, link)) {}
  ~Port() {
    end_network_port(network);
    end_serial_port(serial);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  LinkState link;
  StreamPort stream;
  NetworkPort network;
  SerialSpace serial_space;
  SerialPort& serial;
};

static_assert(sizeof(Port) <= port_space_bytes && alignof(Port) <= alignof(PortSpace));

namespace {

// The one dispatch point: the caller's stream or the network connection
// while one is open, else the platform's serial record, which also answers
// for a port that is not open (with the platform's error for it).
template <class Operation>
decltype(auto) on_transport(Port& port, Operation operation) noexcept {
  if (port.stream.is_open()) {
    return operation(port.stream);
  }
  return port.network.is_open() ? operation(port.network) : operation(port.serial);
}

}  // namespace

Port& make_port(PortSpace& space) noexcept { return *new (space.bytes) Port(); }

void end_port(Port& port) noexcept {
  close(port);
  port.~Port();
}

// A name that begins with tcp:// or rfc2217:// is a network port's; every
// other name is the platform's device.
bool open(Port& port, const char* name, int baud) noexcept {
  close(port);
  if (is_network_name(name)) {
    const bool configured = open(port.network, name, baud);
    if (port.network.is_open()) {
      port.link.baud = baud;
    }
    return configured;
  }
  const bool configured = open(port.serial, name, baud);
  if (is_open(port.serial)) {
    port.link.baud = baud;
  }
  return configured;
}

void open_stream(Port& port, const msr_stream& calls, int baud) noexcept {
  close(port);
  open(port.stream, calls);
  port.link.baud = baud;
}

void close(Port& port) noexcept {
  on_transport(port, [](auto& transport) { close(transport); });
  port.link.baud = 0;
  port.link.answer_end.reset();
  port.link.received.clear();
}

bool is_open(const Port& port) noexcept {
  return port.stream.is_open() || port.network.is_open() || is_open(port.serial);
}

bool send(Port& port, const std::uint8_t* frame, std::size_t length) noexcept {
  return on_transport(port, [&](auto& transport) { return send(transport, frame, length); });
}

// The common case while a parse takes an answer a byte at a time: every byte
// asked for was taken off the line already, and no transport is asked.
// (Right after a send none is held: a send discards them.)
bool receive(Port& port, std::uint8_t* buffer, std::size_t count) noexcept {
  ReceiveBuffer& held = port.link.received;
  if (count > 0 && buffer != nullptr && held.size() >= count) {
    held.take(buffer, count);
    return true;
  }
  return on_transport(port, [&](auto& transport) { return receive(transport, buffer, count); });
}

long pending(Port& port) noexcept {
  return on_transport(port, [](auto& transport) { return pending(transport); });
}

Wait wait_readable(Port& port, int timeout_ms) noexcept {
  return on_transport(port, [&](auto& transport) { return wait_readable(transport, timeout_ms); });
}

void interrupt(Port& port) noexcept {
  on_transport(port, [](auto& transport) { interrupt(transport); });
}

int last_os_error(const Port& port) noexcept { return port.link.os_error.load(); }

int line_rate(const Port& port) noexcept { return port.link.baud; }

void begin_answer(Port& port, std::chrono::milliseconds limit) noexcept { port.link.answer_end.emplace(limit); }

void end_answer(Port& port) noexcept { port.link.answer_end.reset(); }

}  // namespace tavex::link
