// SPDX-License-Identifier: MIT
// The fault modes: ways for the device to misbehave, for testing how a host
// copes with a faulty line. Each applies to every reply and card answer the
// device sends; the commands themselves are carried out as usual. The modes
// and their command-line names are listed once, in TAVEX_FAULTS.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavex::emulator {

// Each row: the value, and its name on the command line.
#define TAVEX_FAULTS(X)                                                                       \
  X(none, "none")               /* answers as a sound device does */                          \
  X(no_answer, "no-answer")     /* carries out commands, sends nothing back */                \
  X(short_reply, "short-reply") /* every reply loses its last byte */                         \
  X(garbage_first, "garbage")   /* three bytes of noise (FF 55 AA) before every reply */      \
  X(line_drop, "drop")          /* half of the next reply, then the line hangs up for good */ \
  X(trickle, "trickle")         /* reply bytes trickle_gap apart, slower than a host's interval time-out */

enum class Fault : std::uint8_t {
#define TAVEX_FAULT_VALUE(value, name) value,
  TAVEX_FAULTS(TAVEX_FAULT_VALUE)
#undef TAVEX_FAULT_VALUE
};

// The command-line name of a fault ("no-answer"), and the fault of a name.
std::string_view fault_name(Fault fault) noexcept;
std::optional<Fault> fault_of_name(std::string_view name) noexcept;

// Every fault's name, in the order of TAVEX_FAULTS.
std::vector<std::string> fault_names();

// How long a reply byte waits after the previous one under Fault::trickle.
inline constexpr std::chrono::milliseconds trickle_gap{150};

// A reply as a fault lets it go out.
struct ShapedReply {
  std::vector<std::uint8_t> bytes;       // what goes on the line
  std::chrono::nanoseconds first_delay;  // before the first byte
  std::chrono::nanoseconds gap;          // before each further byte
  bool hang_up_after = false;            // the line drops once they are out
};

// Shapes a reply under a fault; byte_time is the wire time of one byte (zero
// when not paced).
ShapedReply shape_reply(Fault fault, const std::vector<std::uint8_t>& reply, std::chrono::nanoseconds byte_time);

}  // namespace tavex::emulator
