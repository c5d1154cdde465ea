// SPDX-License-Identifier: MIT
// What every fuzz target does with its input first: copy it into a heap buffer
// of exactly its size, so that AddressSanitizer catches a read one byte past
// its end (libFuzzer's own buffer may be larger), and take it apart in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace tavex::fuzz {

// The input, or a part of it, in a buffer of exactly its size.
class ExactBytes {
 public:
  ExactBytes(const std::uint8_t* data, std::size_t size) : bytes_(new std::uint8_t[size]), size_(size) {
    if (size > 0) {
      std::memcpy(bytes_.get(), data, size);
    }
  }

  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// A NUL-terminated text in a buffer of exactly its length plus the NUL. The
// text ends at the first NUL of the input, as a C string would.
class ExactText {
 public:
  ExactText(const std::uint8_t* data, std::size_t size)
      : length_(strnlen_of(data, size)), text_(new char[length_ + 1]) {
    std::memcpy(text_.get(), data, length_);
    text_[length_] = '\0';
  }

  const char* c_str() const noexcept { return text_.get(); }
  std::size_t length() const noexcept { return length_; }

 private:
  static std::size_t strnlen_of(const std::uint8_t* data, std::size_t size) noexcept {
    const void* nul = size > 0 ? std::memchr(data, 0, size) : nullptr;
    return nul == nullptr ? size : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data);
  }

  std::size_t length_;
  std::unique_ptr<char[]> text_;
};

// Takes an input apart from the front: single bytes for choices, then pieces.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

  bool empty() const noexcept { return size_ == 0; }

  // The next byte, or 0 once the input is used up.
  std::uint8_t byte() noexcept {
    if (size_ == 0) {
      return 0;
    }
    --size_;
    return *data_++;
  }

  // Bytes up to the next separator (which is consumed) or the end.
  std::string piece(std::uint8_t separator) {
    const void* end = size_ > 0 ? std::memchr(data_, separator, size_) : nullptr;
    const std::size_t n =
        end == nullptr ? size_ : static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data_);
    std::string text(reinterpret_cast<const char*>(data_), n);
    const std::size_t used = end == nullptr ? n : n + 1;
    data_ += used;
    size_ -= used;
    return text;
  }

  const std::uint8_t* rest() const noexcept { return data_; }
  std::size_t rest_size() const noexcept { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// A broken invariant: print what and stop, so that libFuzzer keeps the input.
[[noreturn]] void invariant_broken(const char* what);

#define TAVEX_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::tavex::fuzz::invariant_broken(#condition " (" __FILE__ ")"))

}  // namespace tavex::fuzz
