// SPDX-License-Identifier: MIT
// The raw TCP client on POSIX sockets.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "raw_tcp_client.h"

namespace tavex::test {

RawTcpClient::RawTcpClient(const std::string& url) {
  const UrlParts parts = url_parts(url);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (parts.host.empty() || getaddrinfo(parts.host.c_str(), parts.port.c_str(), &hints, &found) != 0) {
    return;
  }
  for (const addrinfo* a = found; a != nullptr && !connected_; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      socket_ = fd;
      connected_ = true;
    } else {
      ::close(fd);
    }
  }
  freeaddrinfo(found);
}

RawTcpClient::~RawTcpClient() {
  if (socket_ >= 0) {
    ::close(static_cast<int>(socket_));
  }
}

bool RawTcpClient::send(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(static_cast<int>(socket_), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Bytes RawTcpClient::receive(std::size_t count, std::chrono::milliseconds within) {
  Bytes got;
  const auto until = std::chrono::steady_clock::now() + within;
  while (got.size() < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{static_cast<int>(socket_), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    std::uint8_t buffer[512];
    const ssize_t n = ::recv(static_cast<int>(socket_), buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n <= 0) {
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

bool RawTcpClient::ends_within(std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{static_cast<int>(socket_), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    std::uint8_t buffer[512];
    if (::recv(static_cast<int>(socket_), buffer, sizeof buffer, 0) <= 0) {
      return true;  // the end, or a reset
    }
  }
}

}  // namespace tavex::test
