// SPDX-License-Identifier: MIT
// sh: single quotes keep everything but a single quote, which is closed,
// escaped and reopened ('\''). A variable assigned before a command is set for
// that command alone.
#include "shell_words.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavex::tool {

namespace {

bool needs_no_quotes(char c) {
  const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alphanumeric || std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_word(std::string_view word) {
  bool plain = !word.empty();
  for (const char c : word) plain = plain && needs_no_quotes(c);
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::vector<HelpExample> port_variable_examples(std::string_view command) {
  return {{"TAVEX_MSR_PORT=virtual " + std::string(command), ""}};
}

}  // namespace tavex::tool
