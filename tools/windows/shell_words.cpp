// SPDX-License-Identifier: MIT
// cmd.exe: a program splits its own command line (the C runtime's rules), at
// spaces outside double quotes; inside them a double quote is \" and the
// backslashes before one are doubled. Single quotes are plain characters
// there, so 'JOHN SMITH' would be two arguments. The Command Prompt names a
// variable with `set` for every command after it, PowerShell with $env:.
#include "shell_words.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavex::tool {

namespace {

// Characters that end a word or that cmd.exe acts on outside quotes.
bool needs_quotes(char c) { return std::string_view(" \t\"&|<>^()%!,;=").find(c) != std::string_view::npos; }

}  // namespace

std::string shell_word(std::string_view word) {
  bool plain = !word.empty();
  for (const char c : word) plain = plain && !needs_quotes(c);
  if (plain) return std::string(word);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      quoted += c;
      continue;
    }
    if (c == '"') quoted.append(backslashes + 1, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Backslashes at the end would escape the closing quote.
  quoted.append(backslashes, '\\');
  return quoted + "\"";
}

std::vector<HelpExample> port_variable_examples(std::string_view command) {
  return {{"set TAVEX_MSR_PORT=COM3", "name the port for the commands after it"},
          {"$env:TAVEX_MSR_PORT = \"COM3\"", "the same in PowerShell"},
          {std::string(command), "uses it"}};
}

}  // namespace tavex::tool
