// SPDX-License-Identifier: MIT
// Whether an address in text is a loopback one, by the platform's own parser
// of addresses (inet_pton, on POSIX and on Windows).
#pragma once

#include <string>

namespace tavex::station {

// True for an IPv4 address in 127.0.0.0/8 and for the IPv6 ::1, in any of
// their written forms; false for names and anything else.
bool is_loopback_address(const std::string& host);

}  // namespace tavex::station
