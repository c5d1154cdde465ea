// SPDX-License-Identifier: MIT
// The control protocol between a test under Wine and tavex-wine-peer, the
// native program that plays the device on a pty. One line of text per request,
// words separated by single spaces; bytes travel as compact hexadecimal ("1B61",
// "-" for none). Every request is answered by one line, "ok" or "fail <why>";
// "finish" is answered by "ok <n>" and then n bytes of fault text.
//
//   open                     a new scripted peer on a new pty; the COM port's
//                            link now leads to it
//   expect <hex> <ms>        script steps, as ScriptedPeer's methods
//   send <hex>
//   send_slowly <hex> <ms>
//   wait <ms>
//   hang_up
//   start                    runs the script
//   send_now <hex>           stale input, waiting in the host's queue on "ok"
//   pause_host_output        turns on output flow control on the host's side of
//                            the pty at once, and adds a step that sends XOFF:
//                            from then on the host's writes stall
//   finish                   joins the script and reports its faults
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavex::test::peer_protocol {

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) {
    return "-";
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

inline std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (text == "-") {
    return out;
  }
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.empty() || text.size() % 2 != 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = value(text[i]);
    const int low = value(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

// The words of a request line.
inline std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    out.push_back(line.substr(0, space));
    if (space == std::string_view::npos) {
      break;
    }
    line.remove_prefix(space + 1);
  }
  return out;
}

}  // namespace tavex::test::peer_protocol
