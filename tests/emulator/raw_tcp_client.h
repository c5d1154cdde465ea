// SPDX-License-Identifier: MIT
// A host's side of the emulator's TCP link without the library: a socket
// that sends the device's frames and reads its replies. Its sockets differ by
// platform: posix/raw_tcp_client.cpp, windows/raw_tcp_client.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "hex_dump.h"

namespace tavex::test {

class RawTcpClient {
 public:
  // Connects to url ("tcp://HOST:PORT", an IPv6 address in brackets);
  // connected() says whether it could.
  explicit RawTcpClient(const std::string& url);
  ~RawTcpClient();
  RawTcpClient(const RawTcpClient&) = delete;
  RawTcpClient& operator=(const RawTcpClient&) = delete;

  bool connected() const noexcept { return connected_; }

  bool send(const Bytes& bytes);

  // Reads until count bytes came, the time ran out or the connection ended.
  Bytes receive(std::size_t count, std::chrono::milliseconds within);

  // Whether the other end closed the connection within the time; what comes
  // before the end is read and dropped.
  bool ends_within(std::chrono::milliseconds within);

 private:
  std::intptr_t socket_ = -1;
  bool connected_ = false;
};

// The host and port of a tcp:// URL, without brackets; both empty when the
// URL is not one.
struct UrlParts {
  std::string host;
  std::string port;
};

inline UrlParts url_parts(const std::string& url) {
  const std::string scheme = "tcp://";
  if (url.rfind(scheme, 0) != 0) {
    return {};
  }
  const std::string rest = url.substr(scheme.size());
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    return {};
  }
  std::string host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, rest.substr(colon + 1)};
}

}  // namespace tavex::test
