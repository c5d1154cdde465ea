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
//   set_software_flow_control
//                            sets IXON and IXOFF on the pty (stty ixon ixoff),
//                            as a driver may have them before the host opens
//   finish                   joins the script and reports its faults
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hex_bytes.h"

namespace tavex::test::peer_protocol {

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  return bytes.empty() ? "-" : common::hex_pairs(bytes, "");
}

inline std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text == "-") {
    return std::vector<std::uint8_t>{};
  }
  common::HexParse parsed = common::parse_hex_pairs(text);
  if (text.empty() || parsed.refused_at) {
    return std::nullopt;
  }
  return std::move(parsed.bytes);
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
