// SPDX-License-Identifier: MIT
// Cuts the bytes from the host into frames: ESC, a command byte and its
// arguments, or the command byte and its track block. A frame that breaks the
// layout (an unknown command, a wrong marker, a block that never ends) is held
// with every byte that follows it until the line goes quiet, so that the rest
// of a bad frame is never taken for a new command; only then is it reported.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_set.h"

namespace tavex::emulator {

using Bytes = std::vector<std::uint8_t>;

struct HostFrame {
  enum class Kind {
    command,          // a complete frame of a known command
    noise,            // bytes outside any frame, ignored
    unknown_command,  // ESC and a byte that is no command, and what followed
    malformed,        // a frame that broke the layout or stopped short
  };
  Kind kind = Kind::command;
  std::optional<CommandInfo> command;  // known command (kind command or malformed)
  Bytes arguments;                     // argument bytes of a command
  std::array<Bytes, 3> tracks;         // the data of a track block, per track
  Bytes bytes;                         // every byte received for this frame
  std::string problem;                 // what broke the layout (malformed only)
};

// The most bytes a frame may take; a longer one is malformed.
inline constexpr std::size_t max_frame_bytes = 1024;

class FrameParser {
 public:
  // Takes the next byte from the host. Returns a complete command frame when
  // this byte ends one, or the noise that an ESC ends; bad frames come from
  // quiet() instead.
  std::optional<HostFrame> feed(std::uint8_t byte);

  // The line has been quiet for a while: returns what is held (a bad frame,
  // a frame that stopped short, noise) and starts afresh.
  std::optional<HostFrame> quiet();

  // True between the ESC that begins a frame and the frame's end.
  bool in_frame() const noexcept { return step_ != Step::idle; }

  // True while bytes are held that quiet() would return.
  bool holding() const noexcept { return step_ != Step::idle || !frame_.bytes.empty(); }

 private:
  enum class Step {
    idle,       // between frames
    code,       // after ESC
    arguments,  // argument bytes of a command
    block,      // inside a track block
    discard,    // a bad frame: everything until the line is quiet
  };

  std::optional<HostFrame> complete();
  void break_layout(std::string problem);
  std::optional<HostFrame> feed_block(std::uint8_t byte);
  void feed_character_block(std::uint8_t byte);
  void feed_raw_block(std::uint8_t byte);
  void expect(std::uint8_t byte, std::uint8_t wanted, const char* what);

  Step step_ = Step::idle;
  HostFrame frame_;
  unsigned phase_ = 0;         // position in the block's layout
  std::size_t track_ = 0;      // track of the section being read (0 to 2)
  std::size_t remaining_ = 0;  // data bytes left in a raw section
  bool block_done_ = false;
};

}  // namespace tavex::emulator
