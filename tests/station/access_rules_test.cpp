// SPDX-License-Identifier: MIT
// The station's access rules without a server: listen addresses, the token,
// and the order of the checks.
#include "access_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using tavex::station::AccessRules;
using tavex::station::parse_listen_address;

TEST(AccessRules, ListenOnLoopbackOnly) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  };
  const Case accepted[] = {{"127.0.0.1:8765", "127.0.0.1", 8765},
                           {"localhost:0", "127.0.0.1", 0},
                           {"127.45.6.7:80", "127.45.6.7", 80},
                           {"[::1]:9000", "::1", 9000},
                           {"8765", "127.0.0.1", 8765}};
  for (const Case& c : accepted) {
    const auto address = parse_listen_address(c.text);
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
  for (const char* refused :
       {"0.0.0.0:8765", "192.168.1.2:8765", "[::]:8765", "[::ffff:127.0.0.1]:80", "128.0.0.1:80", "example.com:80",
        "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "::1:80", ""}) {
    EXPECT_THROW(parse_listen_address(refused), std::invalid_argument) << refused;
  }
}

TEST(AccessRules, TokensAreFreshAndCompareWhole) {
  const std::string token = tavex::station::make_token();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(token, tavex::station::make_token());
  using tavex::station::constant_time_equal;
  EXPECT_TRUE(constant_time_equal(token, token));
  EXPECT_FALSE(constant_time_equal(token, token.substr(0, 63)));
  EXPECT_FALSE(constant_time_equal(token, token + "a"));
  EXPECT_FALSE(constant_time_equal("", token));
  EXPECT_TRUE(constant_time_equal("", ""));
  std::string last_differs = token;
  last_differs.back() = last_differs.back() == 'a' ? 'b' : 'a';
  EXPECT_FALSE(constant_time_equal(token, last_differs));
}

TEST(AccessRules, HostThenOriginThenToken) {
  const AccessRules rules({"127.0.0.1", 8765}, "secret");
  const auto status = [&](const std::string& host, const char* origin, const std::string& authorization) {
    tavex::station::RequestHeaders headers{host, origin ? origin : "", authorization, origin != nullptr};
    const auto refusal = rules.check(headers, true);
    return refusal ? refusal->http_status : 200;
  };
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "Bearer secret"), 200);
  EXPECT_EQ(status("localhost:8765", "http://localhost:8765", "Bearer secret"), 200);
  EXPECT_EQ(status("localhost:8765", "http://127.0.0.1:8765", "Bearer secret"), 403);
  EXPECT_EQ(status("evil.example:8765", nullptr, "Bearer secret"), 403);
  EXPECT_EQ(status("evil.example:8765", nullptr, ""), 403);  // Host is checked first
  EXPECT_EQ(status("127.0.0.1:8765", "http://evil.example", ""), 403);
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, ""), 401);
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "Bearer"), 401);
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "Bearer secret2"), 401);
  // The scheme's name is case-insensitive; the token is not.
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "bearer secret"), 200);
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "BEARER secret"), 200);
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "Bearer SECRET"), 401);
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "Bearer  secret"), 401);
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "Bearersecret"), 401);
  EXPECT_EQ(status("127.0.0.1:8765", nullptr, "Basic secret"), 401);
  tavex::station::RequestHeaders page{"127.0.0.1:8765", "", "", false};
  EXPECT_FALSE(rules.check(page, false));  // the page needs no token
}

}  // namespace
