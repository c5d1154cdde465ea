// SPDX-License-Identifier: MIT
#include "loopback_address.h"

#include "address_parsing.h"

#include <algorithm>
#include <iterator>

namespace tavex::station {

namespace {

constexpr unsigned loopback_network = 127;  // 127.0.0.0/8

}  // namespace

bool is_loopback_address(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == loopback_network;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    return std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr));
  }
  return false;
}

}  // namespace tavex::station
