// SPDX-License-Identifier: MIT
#include "network_port_words.h"

namespace tavex::tool {

namespace {

constexpr const char* tcp_prefix = "tcp://";
constexpr const char* rfc2217_prefix = "rfc2217://";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// HOST:PORT as the user wrote it.
std::string server_of(const std::string& name) {
  return name.substr(starts_with(name, tcp_prefix) ? std::string(tcp_prefix).size()
                                                   : std::string(rfc2217_prefix).size());
}

}  // namespace

bool is_network_port(const std::string& name) {
  return starts_with(name, tcp_prefix) || starts_with(name, rfc2217_prefix);
}

std::string network_open_words(const std::string& name, int baud, NetworkCause cause, const std::string& system_text) {
  const std::string server = server_of(name);
  switch (cause) {
    case NetworkCause::refused:
      return "connection refused: nothing listens on " + server +
             " (is the serial server running, and is that its port for this encoder?)";
    case NetworkCause::unreachable:
      return "the host of " + server + " cannot be reached (no route to it: check the address and the network)";
    case NetworkCause::timed_out:
      return "timed out: " + server +
             " did not answer in time (is the host up, or does a firewall drop the "
             "connection?)";
    case NetworkCause::name_not_found:
      return "the host name of " + server + " was not found (check its spelling, or use its address)";
    case NetworkCause::bad_address:
      return "not a network port: write tcp://HOST:PORT or rfc2217://HOST:PORT, an IPv6 address in brackets "
             "(tcp://[::1]:4000)";
    case NetworkCause::rate_refused:
      return "the serial server at " + server + " refused to set its line to " + std::to_string(baud) +
             " bit/s, 8 data bits, no parity, 1 stop bit (does it speak RFC 2217 on that port? a raw port "
             "is tcp://)";
    case NetworkCause::closed:
      return "the serial server at " + server + " closed the connection (is the port in use by another client?)";
    case NetworkCause::other:
      break;
  }
  return system_text + " (" + server + ")";
}

}  // namespace tavex::tool
