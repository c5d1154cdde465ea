// SPDX-License-Identifier: MIT
// The names of network ports: tcp://HOST:PORT (raw bytes to a serial server
// or the virtual device) and rfc2217://HOST:PORT (Telnet with
// COM-PORT-CONTROL). HOST is a name, an IPv4 address or an IPv6 address in
// brackets; PORT a decimal number from 1 to 65535. Parsed into fixed arrays:
// nothing is allocated.
#pragma once

#include <cstddef>

namespace tavex::link {

enum class NetworkScheme : unsigned char { none, tcp, rfc2217 };

struct NetworkAddress {
  NetworkScheme scheme = NetworkScheme::none;
  // NUL-terminated, without brackets; a DNS name is at most 253 characters.
  char host[256] = {};
  char port[6] = {};
};

// The scheme that name begins with; none for a device path or a COM name.
NetworkScheme network_scheme(const char* name) noexcept;

// Parses a name that network_scheme() recognised. False when HOST or PORT is
// missing or malformed (an empty host, unbalanced brackets, a port that is no
// number from 1 to 65535, anything after the port).
bool parse_network_address(const char* name, NetworkAddress& address) noexcept;

}  // namespace tavex::link
