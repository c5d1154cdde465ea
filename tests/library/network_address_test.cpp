// SPDX-License-Identifier: MIT
// The names of network ports: which names are network ports at all (every
// other name goes to the serial port unchanged), and the host and port each
// one gives, brackets of IPv6 literals taken off.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_name.h"
#include "link/network_address.h"

namespace tavex::test {
namespace {

using link::NetworkScheme;

struct AddressCase {
  const char* name;
  const char* url;
  NetworkScheme scheme;
  bool valid;
  const char* host;
  const char* port;
  friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
};

class NetworkAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(NetworkAddress, ParsesHostAndPort) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(link::network_scheme(c.url), c.scheme);
  link::NetworkAddress address;
  ASSERT_EQ(link::parse_network_address(c.url, address), c.valid);
  if (c.valid) {
    EXPECT_STREQ(address.host, c.host);
    EXPECT_STREQ(address.port, c.port);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NetworkAddress,
    ::testing::Values(AddressCase{"Tcp", "tcp://127.0.0.1:4000", NetworkScheme::tcp, true, "127.0.0.1", "4000"},
                      AddressCase{"Rfc2217", "rfc2217://serial-1.shop:2217", NetworkScheme::rfc2217, true,
                                  "serial-1.shop", "2217"},
                      AddressCase{"Ipv6", "tcp://[::1]:65535", NetworkScheme::tcp, true, "::1", "65535"},
                      AddressCase{"DevicePath", "/dev/ttyUSB0", NetworkScheme::none, false, "", ""},
                      AddressCase{"ComName", "COM3", NetworkScheme::none, false, "", ""},
                      AddressCase{"OtherScheme", "udp://h:1", NetworkScheme::none, false, "", ""},
                      AddressCase{"UpperCaseIsAPath", "TCP://h:1", NetworkScheme::none, false, "", ""},
                      AddressCase{"Ipv6Unbracketed", "tcp://::1:80", NetworkScheme::tcp, false, "", ""},
                      AddressCase{"EmptyBrackets", "tcp://[]:80", NetworkScheme::tcp, false, "", ""},
                      AddressCase{"LeadingZero", "tcp://h:080", NetworkScheme::tcp, false, "", ""},
                      AddressCase{"TrailingText", "tcp://[::1]:80x", NetworkScheme::tcp, false, "", ""}),
    CaseName());

TEST(NetworkAddressLimits, AHostOfMoreThan255CharactersIsRefused) {
  link::NetworkAddress address;
  const std::string longest = "tcp://" + std::string(255, 'a') + ":1";
  EXPECT_TRUE(link::parse_network_address(longest.c_str(), address));
  const std::string too_long = "tcp://" + std::string(256, 'a') + ":1";
  EXPECT_FALSE(link::parse_network_address(too_long.c_str(), address));
}

}  // namespace
}  // namespace tavex::test
