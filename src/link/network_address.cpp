// SPDX-License-Identifier: MIT
#include "link/network_address.h"

#include <cstring>

namespace tavex::link {

namespace {

// Splits a port name into scheme, host and port text. The prefix picks the scheme, the rest is cut
// at the colon before the port, and both pieces are copied into the caller's fixed arrays as the
// text that connect() later gives to the resolver. A piece that is empty or too long is refused,
// not truncated.
constexpr char tcp_prefix[] = "tcp://";
constexpr char rfc2217_prefix[] = "rfc2217://";

bool starts_with(const char* name, const char* prefix) noexcept {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool copy_text(const char* begin, const char* end, char* out, std::size_t room) noexcept {
  const auto size = static_cast<std::size_t>(end - begin);
  // A size equal to room is refused too, since the NUL needs a place: host[256] takes at most 255
  // characters.
  if (size == 0 || size >= room) {
    return false;
  }
  std::memcpy(out, begin, size);
  out[size] = '\0';
  return true;
}

// Decimal digits only, 1 to 65535, no sign, no leading zeros beyond one digit.
bool copy_port(const char* text, char* out, std::size_t room) noexcept {
  const std::size_t size = std::strlen(text);
  if (size == 0 || size >= room || (text[0] == '0')) {
    return false;
  }
  // With a room of 6 at most five digits get here, so value stays within 99999 and cannot overflow
  // a long; 70000 passes the loop and fails the limit below.
  long value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value <= 65535 && copy_text(text, text + size, out, room);
}

}  // namespace

NetworkScheme network_scheme(const char* name) noexcept {
  if (name == nullptr) {
    return NetworkScheme::none;
  }
  if (starts_with(name, tcp_prefix)) {
    return NetworkScheme::tcp;
  }
  if (starts_with(name, rfc2217_prefix)) {
    return NetworkScheme::rfc2217;
  }
  return NetworkScheme::none;
}

bool parse_network_address(const char* name, NetworkAddress& address) noexcept {
  address = NetworkAddress{};
  address.scheme = network_scheme(name);
  if (address.scheme == NetworkScheme::none) {
    return false;
  }
  const char* rest = name + std::strlen(address.scheme == NetworkScheme::tcp ? tcp_prefix : rfc2217_prefix);
  const char* host_begin = rest;
  const char* host_end = nullptr;
  const char* colon = nullptr;
  // For [::1]:502 the host is ::1 and the colon is the one right behind the bracket.
  if (*rest == '[') {
    host_begin = rest + 1;
    host_end = std::strchr(host_begin, ']');
    if (host_end == nullptr || host_end[1] != ':') {
      return false;
    }
    colon = host_end + 1;
  } else {
    colon = std::strrchr(rest, ':');
    host_end = colon;
    // An IPv6 address is written in brackets, so that its colons are not
    // taken for the port's.
    if (colon == nullptr || std::memchr(rest, ':', static_cast<std::size_t>(colon - rest)) != nullptr) {
      return false;
    }
  }
  // The host is copied before the port is checked, so after false address may hold a scheme and
  // host without a port.
  return copy_text(host_begin, host_end, address.host, sizeof address.host) &&
         std::memchr(host_begin, '/', static_cast<std::size_t>(host_end - host_begin)) == nullptr &&
         copy_port(colon + 1, address.port, sizeof address.port);
}

}  // namespace tavex::link
