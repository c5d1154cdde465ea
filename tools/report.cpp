// SPDX-License-Identifier: MIT
#include "report.h"

#include <cstdio>
#include <iostream>

namespace tavex::tool {

Report::Report(std::string command, bool json) : json_(json) {
  doc_["command"] = std::move(command);
  doc_["ok"] = true;
  doc_["exit_code"] = 0;
}

void Report::line(std::string_view text) {
  if (json_) return;
  std::cout << text << '\n' << std::flush;
}

namespace {

bool quiet_run = false;

void print_notice(std::string_view text) { std::cerr << "tavex-msr: " << text << '\n' << std::flush; }

}  // namespace

void Report::notice(std::string_view text) {
  if (!quiet_run) print_notice(text);
}

void Report::set_quiet(bool quiet) noexcept { quiet_run = quiet; }

bool Report::quiet() noexcept { return quiet_run; }

int Report::finish(ExitCode code, const std::string& error) {
  const int value = static_cast<int>(code);
  if (code != ExitCode::success) print_notice("error: " + error);
  if (json_) {
    doc_["ok"] = code == ExitCode::success;
    doc_["exit_code"] = value;
    if (code != ExitCode::success) doc_["error"] = error;
    // Track text is mapped byte for byte to code points (see track_format), so
    // the document is always valid UTF-8; replace guards anything else.
    std::cout << doc_.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n' << std::flush;
  }
  return value;
}

}  // namespace tavex::tool
