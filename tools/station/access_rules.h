// SPDX-License-Identifier: MIT
// Who may use the station: the address it may listen on (loopback only), the
// token of this run, and the checks every request passes before anything
// else looks at it. A refused request never reaches the device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavex::station {

struct ListenAddress {
  std::string host;  // a numeric loopback address: "127.0.0.1", "::1"
  int port = 0;      // 0: any free port
};

// Parses --listen: "127.0.0.1:8765", "localhost:8765" (taken as 127.0.0.1),
// "[::1]:8765", or a bare port. Throws std::invalid_argument with the words
// for anything else, and for an address outside 127.0.0.0/8 and ::1: the
// station serves this machine only.
ListenAddress parse_listen_address(const std::string& text);

// The address as it goes in a URL: "127.0.0.1:8765", "[::1]:8765".
std::string url_authority(const std::string& host, int port);

// 32 bytes from the system's random source, as 64 hex digits.
std::string make_token();

// Equal strings, in a time that depends on their lengths only, not on where
// they first differ.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

// What a request brings that the checks look at (empty when absent).
struct RequestHeaders {
  std::string host;
  std::string origin;
  std::string authorization;
  bool has_origin = false;
};

struct Refusal {
  int http_status;    // 401 or 403
  std::string error;  // the words for the JSON body
};

class AccessRules {
 public:
  AccessRules(ListenAddress bound, std::string token);

  // Host must be this station's own address (its numeric address or
  // localhost, with its port): another name means a page elsewhere has
  // pointed a name of its own at this address (DNS rebinding). Origin, when
  // sent, must be this station's page. Everything under /api/ needs
  // "Authorization: Bearer TOKEN" (the scheme's name in any case). Checked
  // in that order.
  std::optional<Refusal> check(const RequestHeaders& headers, bool needs_token) const;

  const std::string& token() const noexcept { return token_; }

 private:
  bool own_host(const std::string& host) const;
  ListenAddress bound_;
  std::string token_;
};

}  // namespace tavex::station
