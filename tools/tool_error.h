// SPDX-License-Identifier: MIT
// A failure that ends a subcommand: the words for the user and the exit code.
// Subcommands throw it; main() reports it in the chosen output format.
#pragma once

#include <stdexcept>
#include <string>

#include "exit_codes.h"

namespace tavex::tool {

class ToolError : public std::runtime_error {
 public:
  ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode code() const noexcept { return code_; }

 private:
  ExitCode code_;
};

}  // namespace tavex::tool
