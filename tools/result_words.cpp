// SPDX-License-Identifier: MIT
#include "result_words.h"

#include <cstdio>

#include "device_status.h"
#include "tavexmsr.h"

namespace tavex::tool {

std::string library_meaning(int result) {
#define TAVEX_MSR_MEANING_CASE(name, value, meaning) \
  if (result == (value)) return meaning;
  MSR_RESULT_CODES(TAVEX_MSR_MEANING_CASE)
#undef TAVEX_MSR_MEANING_CASE
  return {};
}

namespace {

// A receive waits 1000 ms plus 1 ms per expected byte (the library's read time-out).
std::string receive_wait_text(std::size_t reply_bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", (1000.0 + static_cast<double>(reply_bytes)) / 1000.0);
  return text;
}

}  // namespace

std::string explain_failure(int result, CallKind kind, std::size_t reply_bytes) {
  switch (result) {
    case MSR_LINK_ERROR:
      switch (kind) {
        case CallKind::send_only:
          return "the command could not be written to the port (the device is gone, or the write timed out)";
        case CallKind::fixed_reply:
          return "no answer from the device within " + receive_wait_text(reply_bytes) +
                 ", or only part of one (is it connected and powered, and set to the --baud rate given?)";
        case CallKind::poll:
          return "the device's answer stopped arriving part way, or the port failed (was the device unplugged?)";
      }
      break;
    case MSR_REPLY_ERROR:
      return "the reply broke the protocol's layout (is this the right device, at the right --baud rate?)";
    default:
      break;
  }
  std::string meaning = library_meaning(result);
  if (meaning.empty()) return "unexpected result code " + std::to_string(result);
  return meaning;
}

std::string status_meaning(std::uint8_t status) {
  const std::string_view meaning = emulator::status_meaning(status);
  if (meaning.empty()) return "a status the device does not document";
  return std::string(meaning);
}

std::string explain_status(std::uint8_t status) {
  char text[32];
  if (status >= 0x20 && status < 0x7F) {
    std::snprintf(text, sizeof text, "0x%02X (\"%c\")", static_cast<unsigned>(status), static_cast<char>(status));
  } else {
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(status));
  }
  return std::string(text) + ": " + status_meaning(status);
}

ExitCode exit_code_for(int result) {
  switch (result) {
    case MSR_LINK_ERROR:
    case MSR_REPLY_ERROR:
      return ExitCode::link;
    case MSR_PARAM_ERROR:
      return ExitCode::usage;
    default:
      return ExitCode::failure;
  }
}

}  // namespace tavex::tool
