// SPDX-License-Identifier: MIT
// The other end of a tcp:// port in a test: a listening socket on a free
// loopback port (IPv4, or IPv6's ::1), one connection at a time, read and
// written by the test with time limits, and closed or reset on purpose.
// POSIX only: under Wine the same peer runs as a native program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavex::test {

class LoopbackPeer {
 public:
  explicit LoopbackPeer(bool ipv6 = false) {
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket() failed");
    sockaddr_storage address{};
    socklen_t size = 0;
    if (ipv6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      size = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof a;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(listener_);
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                       : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  ~LoopbackPeer() {
    drop();
    ::close(listener_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int port() const noexcept { return port_; }
  std::string url(const char* scheme = "tcp", const char* host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
  }

  // Takes the next connection; false when none came within the time.
  bool accept(std::chrono::milliseconds within = std::chrono::milliseconds(5000)) {
    drop();
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) != 1) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

  // Reads exactly count bytes, or what came before the time ran out.
  std::vector<std::uint8_t> read(std::size_t count,
                                 std::chrono::milliseconds within = std::chrono::milliseconds(3000)) {
    std::vector<std::uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + within;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{client_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      std::uint8_t buffer[512];
      const ssize_t n = ::recv(client_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  void write(const std::vector<std::uint8_t>& bytes) {
    if (::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("peer write failed");
    }
  }

  // Closes the connection in order (FIN), or resets it (RST).
  void close() { drop(); }
  void reset() {
    if (client_ < 0) return;
    const linger abort{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    drop();
  }

 private:
  void drop() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
};

}  // namespace tavex::test
