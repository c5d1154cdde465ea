// SPDX-License-Identifier: MIT
#include "result_words.h"

#include "os_error_text.h"
#include "tavexmsr_device.h"

namespace tavex::tool {

std::string library_meaning(int result) { return msr_result_text(result); }

std::string explain_failure(int result, CallKind kind, std::size_t reply_bytes, int os_error) {
  std::string text = batch::failure_words(result, kind, reply_bytes);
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
