// SPDX-License-Identifier: MIT
#include "listen_address.h"

#include <algorithm>
#include <stdexcept>

namespace tavex::emulator {

namespace {

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string checked_port(const std::string& port, const std::string& text) {
  if (!all_digits(port) || port.size() > 5 || std::stoul(port) > 65535) {
    throw std::invalid_argument("\"" + text + "\": the port must be a number from 0 to 65535 (0 picks a free one)");
  }
  return port;
}

}  // namespace

ListenAddress parse_listen_address(const std::string& text) {
  if (all_digits(text)) {
    return {loopback_host, checked_port(text, text)};
  }
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':' || close == 1) {
      throw std::invalid_argument("\"" + text + "\": expected [IPV6]:PORT, such as [::1]:0");
    }
    return {text.substr(1, close - 1), checked_port(text.substr(close + 2), text)};
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    throw std::invalid_argument("\"" + text + "\": expected HOST:PORT, such as 127.0.0.1:0");
  }
  if (text.find(':') != colon) {
    throw std::invalid_argument("\"" + text + "\": put an IPv6 address in brackets, such as [::1]:0");
  }
  const std::string host = text.substr(0, colon);
  return {host.empty() ? loopback_host : host, checked_port(text.substr(colon + 1), text)};
}

std::string tcp_url(const std::string& numeric_host, unsigned port) {
  const bool ipv6 = numeric_host.find(':') != std::string::npos;
  return "tcp://" + (ipv6 ? "[" + numeric_host + "]" : numeric_host) + ":" + std::to_string(port);
}

bool is_loopback_url(const std::string& url) {
  return url.rfind("tcp://127.", 0) == 0 || url.rfind("tcp://[::1]:", 0) == 0;
}

}  // namespace tavex::emulator
