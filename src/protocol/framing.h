// SPDX-License-Identifier: MIT
// The bytes that frame commands and replies, and the fixed buffer in which each
// operation builds its frame and receives its reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavex::protocol {

inline constexpr std::uint8_t ESC = 0x1B;          // begins every command and reply
inline constexpr std::uint8_t FS = 0x1C;           // ends a track block, after END
inline constexpr std::uint8_t END = 0x3F;          // "?": ends a track block's data
inline constexpr std::uint8_t BLOCK_START = 0x73;  // "s": begins a track block

// Track numbers 1 to 3 follow an ESC inside a track block.
inline constexpr std::uint8_t TRACK_COUNT = 3;

// Each operation works in a buffer of this many bytes: the largest frame sent.
inline constexpr std::size_t FRAME_CAPACITY = 512;

// A frame under construction. No frame of the library can outgrow it: each
// builder checks its data against a limit that a static_assert beside it
// holds to FRAME_CAPACITY (the command frames, the two track writes). Should
// one still be refused, the frame remembers it, and send_frame() sends no
// frame that lost a byte.
class Frame {
 public:
  bool push(std::uint8_t byte) noexcept {
    if (size_ == bytes_.size()) {
      overflowed_ = true;
      return false;
    }
    bytes_[size_++] = byte;
    return true;
  }

  bool append(const std::uint8_t* data, std::size_t count) noexcept {
    if (count > bytes_.size() - size_) {
      overflowed_ = true;
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      bytes_[size_++] = data[i];
    }
    return true;
  }

  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return size_; }
  // True once a push or append was refused: the frame is not whole.
  bool overflowed() const noexcept { return overflowed_; }

 private:
  std::array<std::uint8_t, FRAME_CAPACITY> bytes_{};
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

// The parts of a write frame around its track sections: ESC, the command, the
// block start ESC "s"; each section's ESC and track number; the end "?" FS.
inline Frame start_track_block(std::uint8_t command) noexcept {
  Frame frame;
  frame.push(ESC);
  frame.push(command);
  frame.push(ESC);
  frame.push(BLOCK_START);
  return frame;
}

inline void start_section(Frame& frame, std::uint8_t track) noexcept {
  frame.push(ESC);
  frame.push(track);
}

inline void end_track_block(Frame& frame) noexcept {
  frame.push(END);
  frame.push(FS);
}

using ReplyBuffer = std::array<std::uint8_t, FRAME_CAPACITY>;

}  // namespace tavex::protocol
