// SPDX-License-Identifier: MIT
#include "device_calls.h"

#include <cctype>

#include "device_limits.h"
#include "tool_error.h"

namespace tavex::tool {

std::string explain_device_failure(msr_device* device, int result, CallKind kind, std::size_t reply_bytes) {
  return explain_failure(result, kind, reply_bytes, result == MSR_LINK_ERROR ? msr_last_os_error(device) : 0);
}

void require_sent(msr_device* device, int result, const std::string& what) {
  if (result == MSR_CMD_OK) return;
  throw ToolError(exit_code_for(result), what + ": " + explain_device_failure(device, result, CallKind::send_only));
}

void require_acknowledged(msr_device* device, int result, const std::string& what, std::size_t reply_bytes) {
  if (result == MSR_CMD_OK) return;
  if (result >= 0) {
    throw ToolError(ExitCode::link, what + ": unexpected result " + std::to_string(result));
  }
  throw ToolError(exit_code_for(result),
                  what + ": " + explain_device_failure(device, result, CallKind::fixed_reply, reply_bytes));
}

std::uint8_t require_status(msr_device* device, int result, const std::string& what, std::size_t reply_bytes) {
  if (result < 0 || result > 255) {
    throw ToolError(exit_code_for(result),
                    what + ": " + explain_device_failure(device, result, CallKind::fixed_reply, reply_bytes));
  }
  return static_cast<std::uint8_t>(result);
}

void require_success_status(std::uint8_t status, const std::string& what) {
  if (status == MSR_STATUS_OK) return;
  throw ToolError(ExitCode::device_status, what + ": the device answered with " + explain_status(status));
}

void require_card_success(std::uint8_t status, batch::CardAction action) {
  if (status == MSR_STATUS_OK) return;
  throw ToolError(ExitCode::device_status, batch::refusal_words(action, status));
}

std::chrono::milliseconds swipe_timeout(const GlobalOptions& options) {
  return std::chrono::milliseconds(batch::card_timeout_ms(options.timeout_s));
}

int parse_byte_value(const std::string& text, const std::string& what) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  bool valid = !digits.empty() && digits.size() <= 4;
  for (const char c : digits) {
    const auto u = static_cast<unsigned char>(c);
    valid = valid && (hex ? std::isxdigit(u) != 0 : std::isdigit(u) != 0);
  }
  const int value = valid ? std::stoi(digits, nullptr, hex ? 16 : 10) : -1;
  if (!valid || value < batch::min_setting_value || value > batch::max_setting_value) {
    throw ToolError(ExitCode::usage, what + ": \"" + text + "\" is not a value from " +
                                         std::to_string(batch::min_setting_value) + " to " +
                                         std::to_string(batch::max_setting_value) + " (decimal, or hex such as 0xD2)");
  }
  return value;
}

}  // namespace tavex::tool
