// SPDX-License-Identifier: MIT
#include "link/memory.h"

#include <array>

#include "link/transport.h"

namespace tavex::link {

namespace {

class ByteQueue {
 public:
  void clear() noexcept { head_ = size_ = 0; }
  std::size_t size() const noexcept { return size_; }

  void push(const std::uint8_t* bytes, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count && size_ < bytes_.size(); ++i) {
      bytes_[(head_ + size_++) % bytes_.size()] = bytes[i];
    }
  }

  std::size_t pop(std::uint8_t* out, std::size_t count) noexcept {
    std::size_t n = 0;
    for (; n < count && size_ > 0; ++n, --size_) {
      out[n] = bytes_[head_];
      head_ = (head_ + 1) % bytes_.size();
    }
    return n;
  }

 private:
  std::array<std::uint8_t, memory::queue_capacity> bytes_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct MemoryPort {
  bool open = false;
  bool fail_sends = false;
  bool fail_pending = false;
  ByteQueue to_host;
  ByteQueue from_host;
};

MemoryPort port;

}  // namespace

bool open(const char* name, int baud) noexcept {
  close();
  if (name == nullptr) {
    return false;
  }
  port.open = true;
  return baud > 0;
}

void close() noexcept { port.open = false; }

bool is_open() noexcept { return port.open; }

bool send(const std::uint8_t* frame, std::size_t length) noexcept {
  if (!port.open || port.fail_sends) {
    return false;
  }
  port.to_host.clear();
  port.from_host.push(frame, length);
  return true;
}

bool receive(std::uint8_t* buffer, std::size_t count) noexcept {
  if (count == 0) {
    return true;
  }
  return port.open && port.to_host.pop(buffer, count) == count;
}

long pending() noexcept {
  if (!port.open || port.fail_pending) {
    return -1;
  }
  return static_cast<long>(port.to_host.size());
}

namespace memory {

void reset() noexcept {
  port.open = false;
  port.fail_sends = false;
  port.fail_pending = false;
  port.to_host.clear();
  port.from_host.clear();
}

void device_sends(const std::uint8_t* bytes, std::size_t count) noexcept { port.to_host.push(bytes, count); }

std::size_t take_host_bytes(std::uint8_t* out, std::size_t capacity) noexcept {
  const std::size_t n = port.from_host.pop(out, capacity);
  port.from_host.clear();
  return n;
}

void fail_sends(bool fail) noexcept { port.fail_sends = fail; }
void fail_pending(bool fail) noexcept { port.fail_pending = fail; }

}  // namespace memory

}  // namespace tavex::link
