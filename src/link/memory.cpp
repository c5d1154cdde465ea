// SPDX-License-Identifier: MIT
#include "link/memory.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <new>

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

// The device's side of the line: what each side sent and the other has not
// read, and the failures that the tests set. Every memory port is attached to
// this one line.
struct MemoryLine {
  bool fail_sends = false;
  bool fail_pending = false;
  ByteQueue to_host;
  ByteQueue from_host;
};

MemoryLine line;

}  // namespace

// The port record: whether it is open, an interrupt not used up yet, and the
// error number of its last failure.
struct Port {
  bool open = false;
  std::atomic<bool> interrupt_pending{false};
  std::atomic<int> os_error{0};
};

namespace {

bool failed(Port& port) noexcept {
  port.os_error = port.open ? EIO : EBADF;
  return false;
}

}  // namespace

static_assert(sizeof(Port) <= port_space_bytes && alignof(Port) <= alignof(PortSpace));
// interrupt() may run in a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

Port& make_port(PortSpace& space) noexcept { return *new (space.bytes) Port{}; }

void end_port(Port& port) noexcept {
  close(port);
  port.~Port();
}

bool open(Port& port, const char* name, int baud) noexcept {
  close(port);
  if (name == nullptr) {
    port.os_error = EINVAL;
    return false;
  }
  port.open = true;
  if (baud <= 0) {
    port.os_error = EINVAL;
    return false;
  }
  return true;
}

void close(Port& port) noexcept { port.open = false; }

bool is_open(const Port& port) noexcept { return port.open; }

bool send(Port& port, const std::uint8_t* frame, std::size_t length) noexcept {
  if (!port.open || line.fail_sends) {
    return failed(port);
  }
  line.to_host.clear();
  line.from_host.push(frame, length);
  return true;
}

bool receive(Port& port, std::uint8_t* buffer, std::size_t count) noexcept {
  if (count == 0) {
    return true;
  }
  if (!port.open || line.to_host.pop(buffer, count) != count) {
    return failed(port);
  }
  return true;
}

long pending(Port& port) noexcept {
  if (!port.open || line.fail_pending) {
    failed(port);
    return -1;
  }
  return static_cast<long>(line.to_host.size());
}

// Nothing can arrive while the caller waits (the test that plays the device
// runs on the same thread), so a wait never sleeps: it ends at once.
Wait wait_readable(Port& port, int /*timeout_ms*/) noexcept {
  if (!port.open || line.fail_pending) {
    failed(port);
    return Wait::failed;
  }
  if (port.interrupt_pending.exchange(false)) {
    return Wait::interrupted;
  }
  return line.to_host.size() > 0 ? Wait::ready : Wait::timed_out;
}

void interrupt(Port& port) noexcept { port.interrupt_pending.store(true); }

int last_os_error(const Port& port) noexcept { return port.os_error.load(); }

namespace memory {

void reset() noexcept {
  line.fail_sends = false;
  line.fail_pending = false;
  line.to_host.clear();
  line.from_host.clear();
}

void device_sends(const std::uint8_t* bytes, std::size_t count) noexcept { line.to_host.push(bytes, count); }

std::size_t take_host_bytes(std::uint8_t* out, std::size_t capacity) noexcept {
  const std::size_t n = line.from_host.pop(out, capacity);
  line.from_host.clear();
  return n;
}

void fail_sends(bool fail) noexcept { line.fail_sends = fail; }
void fail_pending(bool fail) noexcept { line.fail_pending = fail; }

}  // namespace memory

}  // namespace tavex::link
