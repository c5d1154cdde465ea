// SPDX-License-Identifier: MIT
// Where the emulator listens on TCP, as the user types it (--listen), and the
// URL a host opens it by. Parsing only: the sockets are the TCP link's.
#pragma once

#include <string>

namespace tavex::emulator {

// The loopback address a listener takes when the user names no host.
inline constexpr const char* loopback_host = "127.0.0.1";

struct ListenAddress {
  std::string host;  // a name or a numeric address, without brackets
  std::string port;  // decimal digits, 0 to 65535; "0" lets the system pick
};

// Parses "HOST:PORT", "[IPV6]:PORT", ":PORT" or "PORT" (the last two on
// loopback). Throws std::invalid_argument saying what is wrong.
ListenAddress parse_listen_address(const std::string& text);

// "tcp://HOST:PORT" for a numeric host, with an IPv6 address in brackets.
std::string tcp_url(const std::string& numeric_host, unsigned port);

// Whether a tcp_url() names a loopback address (127.0.0.0/8 or ::1), which
// no other machine reaches.
bool is_loopback_url(const std::string& url);

}  // namespace tavex::emulator
