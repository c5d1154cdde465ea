// SPDX-License-Identifier: MIT
// The result of one run, in the format the user chose: human-readable lines on
// standard output as the run goes, or one JSON document printed at its end.
// Notices and errors go to standard error in both formats, so that standard
// output carries nothing but the result.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "exit_codes.h"

namespace tavex::tool {

using Json = nlohmann::ordered_json;

class Report {
 public:
  Report(std::string command, bool json);

  bool json() const noexcept { return json_; }

  // The JSON document; subcommands add their fields to it. Unused in human mode.
  Json& doc() noexcept { return doc_; }

  // Human mode: prints one line on standard output at once. JSON mode: nothing.
  void line(std::string_view text);

  // One line on standard error, prefixed with the program's name; nothing
  // once set_quiet(true) was called.
  static void notice(std::string_view text);

  // --quiet: notices and progress are not shown; errors still are.
  static void set_quiet(bool quiet) noexcept;
  static bool quiet() noexcept;

  // Ends the run: reports the error (when code is not success) on standard
  // error, prints the JSON document with "ok", "exit_code" and "error" filled
  // in, and returns the exit code as an int.
  int finish(ExitCode code, const std::string& error = {});

 private:
  bool json_;
  Json doc_;
};

}  // namespace tavex::tool
