// SPDX-License-Identifier: MIT
// The words for result codes and status bytes, from the header's table of
// result codes and one static table of the 256 status bytes.
#include <array>
#include <cstddef>

#include "tavexmsr_device.h"

namespace {

// Status bytes other than success mean what the device makes them mean; the
// library names the byte ("device status 0x41 (\"A\")").
struct StatusText {
  char text[32];
};

constexpr char hex_digit(unsigned value) noexcept {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

constexpr StatusText generic_status_text(unsigned status) noexcept {
  StatusText t{};
  constexpr char prefix[] = "device status 0x";
  std::size_t n = 0;
  for (; prefix[n] != '\0'; ++n) {
    t.text[n] = prefix[n];
  }
  t.text[n++] = hex_digit(status / 16);
  t.text[n++] = hex_digit(status % 16);
  // Printable bytes are shown as the character too, as devices often
  // document their statuses as characters.
  if (status >= 0x21 && status <= 0x7E) {
    for (const char c : {' ', '(', '"', static_cast<char>(status), '"', ')'}) {
      t.text[n++] = c;
    }
  }
  t.text[n] = '\0';
  return t;
}

constexpr std::array<StatusText, 256> make_status_texts() noexcept {
  std::array<StatusText, 256> texts{};
  for (unsigned status = 0; status < texts.size(); ++status) {
    texts[status] = generic_status_text(status);
  }
  return texts;
}

constexpr std::array<StatusText, 256> status_texts = make_status_texts();

// 0 is the value of success, of nothing yet (a card operation's time-out)
// and of a status byte 0; 48 that of MSR_CMD_OK and of the device's success.
// A caller prints the words of a result that went wrong: those of 0 lead with
// the time-out, so that "no card: ..." never reads as success.
constexpr const char* zero_text =
    "no answer from the device in time (or, from a poll, none yet); for a call that returns no device status, 0 is "
    "MSR_SUCCESS";
constexpr const char* status_ok_text = "success (the device reports success)";
constexpr const char* unknown_code_text = "unknown result code";

// The library's own codes below 0, with the header's words.
struct CodeText {
  int code;
  const char* text;
};

#define MSR_CODE_TEXT_ENTRY(name, value, meaning) {value, meaning},
constexpr CodeText code_texts[] = {MSR_RESULT_CODES(MSR_CODE_TEXT_ENTRY)};
#undef MSR_CODE_TEXT_ENTRY

}  // namespace

extern "C" {

MSR_API const char* MSR_CALL msr_result_text(int code) {
  if (code == 0) {
    return zero_text;
  }
  if (code == MSR_STATUS_OK) {
    return status_ok_text;
  }
  if (code < 0) {
    for (const CodeText& entry : code_texts) {
      if (entry.code == code) {
        return entry.text;
      }
    }
    return unknown_code_text;
  }
  if (code > 0 && code < static_cast<int>(status_texts.size())) {
    return status_texts[static_cast<std::size_t>(code)].text;
  }
  return unknown_code_text;
}

}  // extern "C"
