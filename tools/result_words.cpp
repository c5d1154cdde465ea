// SPDX-License-Identifier: MIT
#include "result_words.h"

#include <cstdio>

#include "os_error_text.h"
#include "tavexmsr_device.h"

namespace tavex::tool {

std::string library_meaning(int result) { return msr_result_text(result); }

namespace {

// How long a receive waits for a reply of reply_bytes bytes, as the library's
// time-outs make it.
std::string receive_wait_text(std::size_t reply_bytes) {
  char text[32];
  const std::size_t waited_ms = std::size_t{MSR_RECEIVE_TIMEOUT_MS} + MSR_RECEIVE_TIMEOUT_PER_BYTE_MS * reply_bytes;
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(waited_ms) / 1000.0);
  return text;
}

std::string link_failure_text(CallKind kind, std::size_t reply_bytes) {
  switch (kind) {
    case CallKind::send_only:
      return "the command could not be written to the port (the device is gone, or the write timed out)";
    case CallKind::fixed_reply:
      return "no answer from the device within " + receive_wait_text(reply_bytes) +
             ", or only part of one (is it connected and powered, and set to the --baud rate given?)";
    case CallKind::poll:
      break;
  }
  return "the device's answer stopped arriving part way, or the port failed (was the device unplugged?)";
}

}  // namespace

std::string explain_failure(int result, CallKind kind, std::size_t reply_bytes, int os_error) {
  std::string text;
  switch (result) {
    case MSR_LINK_ERROR:
      text = link_failure_text(kind, reply_bytes);
      break;
    case MSR_REPLY_ERROR:
      text = "the reply broke the protocol's layout (is this the right device, at the right --baud rate?)";
      break;
    default:
      text = library_meaning(result);
      break;
  }
  if (os_error != 0) text += " (the system says: " + os_error_text(os_error) + ")";
  return text;
}

std::string explain_status(std::uint8_t status) { return library_meaning(status); }

ExitCode exit_code_for(int result) {
  switch (result) {
    case MSR_LINK_ERROR:
    case MSR_REPLY_ERROR:
      return ExitCode::link;
    case MSR_PARAM_ERROR:
      return ExitCode::usage;
    case MSR_INTERRUPTED:
      return ExitCode::interrupted;
    default:
      return ExitCode::failure;
  }
}

}  // namespace tavex::tool
