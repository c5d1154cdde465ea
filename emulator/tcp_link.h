// SPDX-License-Identifier: MIT
// The device's end of a TCP connection, on every platform: it listens at an
// address and serves one client at a time, as a serial line has one host.
//  - A client that connects while another is connected is refused: accepted
//    and closed at once, so that it sees its connection end instead of
//    waiting unanswered. A client that has closed its end is seen gone
//    before a new one is taken, so a host may close and connect again at once.
//  - A client that goes away leaves the device as it is (its settings, its
//    armed operation, its card), as a host closing a serial port would;
//    bytes the device sends while nobody is connected are lost.
//  - Received bytes are read as they come, so what a client can hold is
//    bounded by the device's own frame limits.
// The sockets differ by platform: posix/tcp_link.cpp (POSIX sockets, a
// wake-up pipe) and windows/tcp_link.cpp (Winsock, event objects).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "byte_link.h"
#include "listen_address.h"

namespace tavex::emulator {

class TcpLink final : public ByteLink {
 public:
  // Listens at address; notes (when not null) gets a line for each client
  // that connects, leaves or is refused, from the device's thread. Throws
  // std::runtime_error naming the address and the system's words when it
  // cannot.
  explicit TcpLink(const ListenAddress& address, std::ostream* notes = nullptr);
  ~TcpLink() override;
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // "tcp://127.0.0.1:PORT" (an IPv6 address in brackets), with the port the
  // system picked for port 0.
  const std::string& url() const noexcept { return url_; }

  std::size_t read(std::span<std::uint8_t> buffer) noexcept override;
  std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) noexcept override;
  void wait(std::optional<Clock::time_point> until, bool for_room) noexcept override;
  void wake() noexcept override;
  void hang_up() noexcept override;

 private:
  struct Sockets;  // the platform's
  std::unique_ptr<Sockets> sockets_;
  std::string url_;
};

}  // namespace tavex::emulator
