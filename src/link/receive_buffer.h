// SPDX-License-Identifier: MIT
// The bytes that one read took off the line beyond what its receive asked
// for, kept in the port record for the receives after it. Collecting an
// answer byte by byte then costs one system call for what is waiting, not one
// per byte. A fixed array: the port record allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavex::link {

// As much as the line's driver queues for a terminal: one read can empty it.
inline constexpr std::size_t receive_buffer_bytes = 4096;

class ReceiveBuffer {
 public:
  std::size_t size() const noexcept { return end_ - begin_; }

  // Copies up to count buffered bytes out, oldest first, and forgets them.
  // Returns the number copied.
  std::size_t take(std::uint8_t* out, std::size_t count) noexcept {
    const std::size_t n = count < size() ? count : size();
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = bytes_[begin_ + i];
    }
    begin_ += n;
    if (begin_ == end_) {
      clear();
    }
    return n;
  }

  void clear() noexcept { begin_ = end_ = 0; }

  // Where a refill reads to, and how much fits there. The serial transports
  // refill only once every buffered byte was taken, so the whole array is
  // free then; the stream link's pending count also adds to what is held.
  std::uint8_t* free_space() noexcept { return bytes_.data() + end_; }
  std::size_t free_bytes() const noexcept { return bytes_.size() - end_; }

  // Counts n bytes just read into free_space().
  void filled(std::size_t n) noexcept { end_ += n; }

 private:
  std::array<std::uint8_t, receive_buffer_bytes> bytes_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tavex::link
