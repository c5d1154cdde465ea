// SPDX-License-Identifier: MIT
#include "access_rules.h"

#include <array>
#include <random>
#include <stdexcept>

#include "loopback_address.h"

namespace tavex::station {

namespace {

constexpr std::size_t token_bytes = 32;
constexpr std::string_view bearer_scheme = "bearer";

// "Bearer TOKEN" with the scheme in any case (its name is case-insensitive),
// one space, then the token; nullopt for anything else.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
  if (authorization.size() <= bearer_scheme.size() || authorization[bearer_scheme.size()] != ' ') return std::nullopt;
  for (std::size_t index = 0; index < bearer_scheme.size(); ++index) {
    const char c = authorization[index];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != bearer_scheme[index]) return std::nullopt;
  }
  return authorization.substr(bearer_scheme.size() + 1);
}

// The port of --listen ADDRESS; address is the whole option, for the message.
int parse_port(const std::string& port, const std::string& address) {
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    throw std::invalid_argument("--listen " + address + ": \"" + port + "\" is not a port (0 to 65535)");
  }
  return std::stoi(port);
}

}  // namespace

ListenAddress parse_listen_address(const std::string& text) {
  ListenAddress address;
  std::string host;
  std::string port;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    host = "127.0.0.1";
    port = text;
  } else if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) throw std::invalid_argument("--listen " + text + ": expected [ADDRESS]:PORT");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
      throw std::invalid_argument("--listen " + text + ": expected ADDRESS:PORT, such as 127.0.0.1:8765");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host == "localhost") host = "127.0.0.1";
  if (!is_loopback_address(host)) {
    throw std::invalid_argument("--listen " + text +
                                ": the station listens on a loopback address only (127.0.0.1, "
                                "another 127.x.y.z, or [::1]), so that no other machine can reach it");
  }
  address.host = host;
  address.port = parse_port(port, text);
  return address;
}

std::string url_authority(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string make_token() {
  std::random_device source;  // the system's random source
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (std::size_t index = 0; index < token_bytes; ++index) {
    const unsigned byte = source() & 0xFFu;
    token += digits[byte >> 4];
    token += digits[byte & 0xFu];
  }
  return token;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  // Every byte of the longer string is looked at whatever the contents.
  const std::size_t length = std::max(a.size(), b.size());
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t index = 0; index < length; ++index) {
    const unsigned char x = index < a.size() ? static_cast<unsigned char>(a[index]) : 0;
    const unsigned char y = index < b.size() ? static_cast<unsigned char>(b[index]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

AccessRules::AccessRules(ListenAddress bound, std::string token) : bound_(std::move(bound)), token_(std::move(token)) {}

bool AccessRules::own_host(const std::string& host) const {
  return host == url_authority(bound_.host, bound_.port) || host == "localhost:" + std::to_string(bound_.port);
}

std::optional<Refusal> AccessRules::check(const RequestHeaders& headers, bool needs_token) const {
  if (!own_host(headers.host)) {
    return Refusal{403, "the Host header \"" + headers.host + "\" is not this station's address"};
  }
  if (headers.has_origin && headers.origin != "http://" + headers.host) {
    return Refusal{403, "requests from other pages (Origin \"" + headers.origin + "\") are refused"};
  }
  if (!needs_token) return std::nullopt;
  const std::optional<std::string_view> token = bearer_token(headers.authorization);
  if (!token || !constant_time_equal(*token, token_)) {
    return Refusal{401, "a valid token is needed: open the address that `tavex-msr serve` printed"};
  }
  return std::nullopt;
}

}  // namespace tavex::station
