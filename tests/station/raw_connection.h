// SPDX-License-Identifier: MIT
// A bare TCP connection to the station, for what no well-behaved HTTP client
// does: heads sent a line at a time, sockets left idle, many requests on one
// connection, event streams held open by the thousand.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tavex::test {

class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close_now();
    const int on = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~RawConnection() { close_now(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const noexcept { return fd_ >= 0; }
  bool send_text(const std::string& text) {
    return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until text appears in what came (kept in received()), the peer
  // closes, or limit passes; whether text came.
  bool read_until(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.find(text) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }
  // One reply with a Content-Length body, taken off the front of received().
  // Its status, or 0 when none came in time.
  int read_reply(std::chrono::milliseconds limit) {
    if (!read_until("\r\n\r\n", limit)) return 0;
    const std::size_t head_end = received_.find("\r\n\r\n") + 4;
    const std::size_t length_at = received_.find("Content-Length: ");
    const std::size_t length = length_at < head_end ? std::stoul(received_.substr(length_at + 16)) : 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.size() < head_end + length) {
      if (!read_some(deadline)) return 0;
    }
    const int status = std::stoi(received_.substr(9, 3));
    received_.erase(0, head_end + length);
    return status;
  }
  // Whether the peer closed within limit (anything it sends meanwhile is kept).
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!peer_closed_) {
      if (!read_some(deadline) && !peer_closed_) return false;
    }
    return true;
  }
  const std::string& received() const noexcept { return received_; }
  void close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || peer_closed_) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      peer_closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool peer_closed_ = false;
  std::string received_;
};

}  // namespace tavex::test
