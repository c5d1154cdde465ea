// SPDX-License-Identifier: MIT
// The help's examples as the platform's usual shell takes them: sh on POSIX,
// the Command Prompt (cmd.exe) on Windows, whose quotes differ. An example
// that works in one shell fails in the other, so each platform prints its own
// (tools/posix/, tools/windows/).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavex::tool {

// word as a single argument on the platform's command line: as it is when
// nothing in it needs quoting, otherwise quoted ('JOHN SMITH' for sh, "JOHN
// SMITH" for cmd.exe); an empty word is '' or "".
std::string shell_word(std::string_view word);

struct HelpExample {
  std::string command;
  std::string description;  // may be empty
};

// The examples that name the port in the environment (TAVEX_MSR_PORT) for
// command, as the platform's shells take them.
std::vector<HelpExample> port_variable_examples(std::string_view command);

}  // namespace tavex::tool
