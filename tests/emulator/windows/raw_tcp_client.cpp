// SPDX-License-Identifier: MIT
// The raw TCP client on Winsock, blocking sockets and select() for the
// time-outs.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "raw_tcp_client.h"

namespace tavex::test {

namespace {

// Whether the socket has something to read (or its end) within ms.
bool readable_within(SOCKET socket, long long ms) {
  if (ms <= 0) {
    return false;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval timeout{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  return select(0, &readable, nullptr, nullptr, &timeout) > 0;
}

}  // namespace

RawTcpClient::RawTcpClient(const std::string& url) {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    return;
  }
  const UrlParts parts = url_parts(url);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (parts.host.empty() || getaddrinfo(parts.host.c_str(), parts.port.c_str(), &hints, &found) != 0) {
    return;
  }
  for (const addrinfo* a = found; a != nullptr && !connected_; a = a->ai_next) {
    const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      continue;
    }
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      socket_ = static_cast<std::intptr_t>(s);
      connected_ = true;
    } else {
      closesocket(s);
    }
  }
  freeaddrinfo(found);
}

RawTcpClient::~RawTcpClient() {
  if (connected_) {
    closesocket(static_cast<SOCKET>(socket_));
  }
  WSACleanup();
}

bool RawTcpClient::send(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = ::send(static_cast<SOCKET>(socket_), reinterpret_cast<const char*>(bytes.data() + done),
                         static_cast<int>(bytes.size() - done), 0);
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
    if (!readable_within(static_cast<SOCKET>(socket_), left.count())) {
      break;
    }
    char buffer[512];
    const int n =
        ::recv(static_cast<SOCKET>(socket_), buffer, static_cast<int>(std::min(sizeof buffer, count - got.size())), 0);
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
    if (!readable_within(static_cast<SOCKET>(socket_), left.count())) {
      return false;
    }
    char buffer[512];
    if (::recv(static_cast<SOCKET>(socket_), buffer, sizeof buffer, 0) <= 0) {
      return true;
    }
  }
}

}  // namespace tavex::test
