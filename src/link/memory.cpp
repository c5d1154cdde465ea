// SPDX-License-Identifier: MIT
#include "link/memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <new>
#include <optional>

#include "link/deadline.h"
#include "link/serial.h"

namespace tavex::link {

namespace {

using std::chrono::milliseconds;

// Bytes in order, each with the time it arrives at the other side; a byte
// never arrives before the one queued ahead of it.
class ByteQueue {
 public:
  void clear() noexcept { head_ = size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  void push(const std::uint8_t* bytes, std::size_t count, milliseconds at) noexcept {
    if (size_ > 0) {
      at = std::max(at, back_arrival());
    }
    for (std::size_t i = 0; i < count && size_ < slots_.size(); ++i) {
      slots_[(head_ + size_++) % slots_.size()] = {bytes[i], at};
    }
  }

  milliseconds front_arrival() const noexcept { return slots_[head_].at; }
  milliseconds back_arrival() const noexcept { return slots_[(head_ + size_ - 1) % slots_.size()].at; }

  // Moves the first count bytes (all there are at most) to out.
  std::size_t pop_into(std::uint8_t* out, std::size_t count) noexcept {
    const std::size_t n = count < size_ ? count : size_;
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = slots_[(head_ + i) % slots_.size()].value;
    }
    head_ = (head_ + n) % slots_.size();
    size_ -= n;
    return n;
  }

  std::uint8_t pop() noexcept {
    const std::uint8_t value = slots_[head_].value;
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return value;
  }

  // The bytes that have arrived by the time at (a binary search: arrivals
  // only grow along the queue).
  std::size_t arrived_by(milliseconds at) const noexcept {
    if (size_ == 0 || back_arrival() <= at) {
      return size_;
    }
    std::size_t low = 0, high = size_;  // slots before low have arrived, from high on not
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (slots_[(head_ + middle) % slots_.size()].at <= at) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  std::optional<milliseconds> next_arrival_after(milliseconds at) const noexcept {
    const std::size_t n = arrived_by(at);
    if (n == size_) {
      return std::nullopt;
    }
    return slots_[(head_ + n) % slots_.size()].at;
  }

 private:
  struct Slot {
    std::uint8_t value;
    milliseconds at;
  };
  std::array<Slot, memory::queue_capacity> slots_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The device's side of the line: what each side sent and the other has not
// read, the simulated clock, and the failures that the tests set. Every
// memory port is attached to this one line.
struct MemoryLine {
  bool fail_sends = false;
  bool fail_pending = false;
  milliseconds now{0};
  ByteQueue to_host;
  ByteQueue from_host;
  ByteQueue answer;  // queued for the host by the next send
};

MemoryLine line;

}  // namespace

// The link's clock here is the line's: every deadline of the link, the
// receive time-outs and the answer limit among them, runs on simulated time.
LinkClock::time_point LinkClock::now() noexcept { return time_point(line.now); }

// The platform's record: whether it is open and an interrupt not used up
// yet; the rest is the shared state's, the answer's end on the line's clock.
struct SerialPort {
  explicit SerialPort(LinkState& shared) noexcept : link(shared) {}

  LinkState& link;
  bool open = false;
  std::atomic<bool> interrupt_pending{false};
};

namespace {

// A deadline's moment on the line's clock (whole milliseconds: every time
// here is one).
milliseconds line_time(const Deadline& deadline) noexcept {
  return std::chrono::duration_cast<milliseconds>(deadline.end().time_since_epoch());
}

bool failed(SerialPort& port) noexcept { return port.link.failed(port.open ? EIO : EBADF); }

}  // namespace

static_assert(sizeof(SerialPort) <= serial_port_bytes && alignof(SerialPort) <= alignof(SerialSpace));
// interrupt() may run in a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);

SerialPort& make_serial_port(SerialSpace& space, LinkState& link) noexcept {
  return *new (space.bytes) SerialPort(link);
}

void end_serial_port(SerialPort& port) noexcept { port.~SerialPort(); }

bool open(SerialPort& port, const char* name, int baud) noexcept {
  if (name == nullptr) {
    return port.link.failed(EINVAL);
  }
  port.open = true;
  return baud > 0 || port.link.failed(EINVAL);
}

void close(SerialPort& port) noexcept { port.open = false; }

bool is_open(const SerialPort& port) noexcept { return port.open; }

bool send(SerialPort& port, const std::uint8_t* frame, std::size_t length) noexcept {
  if (!port.open || line.fail_sends) {
    return failed(port);
  }
  line.to_host.clear();
  port.link.received.clear();
  std::array<std::uint8_t, 1> byte{};
  while (!line.answer.empty()) {
    byte[0] = line.answer.pop();
    line.to_host.push(byte.data(), 1, line.now);
  }
  line.from_host.push(frame, length, line.now);
  return true;
}

// The time-outs of receive() in transport.h, from Deadline as every
// transport takes them, on the simulated clock: the bytes must arrive by the
// total time-out (and the answer's end), and each one within the interval of
// the one before. As a real port's read does, a receive takes the bytes held
// from an earlier one first, and once it has its count also what else has
// arrived by then, for the receives after it.
bool receive(SerialPort& port, std::uint8_t* buffer, std::size_t count) noexcept {
  if (count == 0) {
    return true;
  }
  if (!port.open) {
    return failed(port);
  }
  if (Deadline::answer_over(port.link.answer_end)) {
    return failed(port);
  }
  ReceiveBuffer& held = port.link.received;
  const Deadline total = Deadline::receive(count, port.link.answer_end);
  std::size_t got = held.take(buffer, count);
  Deadline limit = got > 0 ? total.next_byte() : total;
  for (; got < count; ++got) {
    if (line.to_host.empty() || LinkClock::time_point(line.to_host.front_arrival()) > limit.end()) {
      // Nothing more comes in time: the receive waits out its limit, if
      // anything is still to come at all.
      if (!line.to_host.empty()) {
        line.now = std::max(line.now, line_time(limit));
      }
      return failed(port);
    }
    line.now = std::max(line.now, line.to_host.front_arrival());
    buffer[got] = line.to_host.pop();
    limit = total.next_byte();
  }
  const std::size_t arrived = line.to_host.arrived_by(line.now);
  held.filled(line.to_host.pop_into(held.free_space(), arrived < held.free_bytes() ? arrived : held.free_bytes()));
  return true;
}

long pending(SerialPort& port) noexcept {
  if (!port.open || line.fail_pending) {
    failed(port);
    return -1;
  }
  return static_cast<long>(line.to_host.arrived_by(line.now) + port.link.received.size());
}

// Nothing can arrive while the caller waits (the test that plays the device
// runs on the same thread), so a wait never sleeps: it ends at once, with
// what has arrived by the line's clock.
Wait wait_readable(SerialPort& port, int /*timeout_ms*/) noexcept {
  if (!port.open || line.fail_pending) {
    failed(port);
    return Wait::failed;
  }
  if (port.interrupt_pending.exchange(false)) {
    return Wait::interrupted;
  }
  return port.link.received.size() > 0 || line.to_host.arrived_by(line.now) > 0 ? Wait::ready : Wait::timed_out;
}

void interrupt(SerialPort& port) noexcept { port.interrupt_pending.store(true); }

namespace memory {

void reset() noexcept {
  line.fail_sends = false;
  line.fail_pending = false;
  line.now = milliseconds(0);
  line.to_host.clear();
  line.from_host.clear();
  line.answer.clear();
}

void device_sends(const std::uint8_t* bytes, std::size_t count) noexcept { line.to_host.push(bytes, count, line.now); }

void device_sends_later(milliseconds after_previous, const std::uint8_t* bytes, std::size_t count) noexcept {
  const milliseconds previous = line.to_host.empty() ? line.now : std::max(line.now, line.to_host.back_arrival());
  line.to_host.push(bytes, count, previous + after_previous);
}

void answer_next_send(const std::uint8_t* bytes, std::size_t count) noexcept {
  line.answer.clear();
  line.answer.push(bytes, count, milliseconds(0));
}

milliseconds now() noexcept { return line.now; }

bool wait_for_next_byte() noexcept {
  const std::optional<milliseconds> next = line.to_host.next_arrival_after(line.now);
  if (!next) {
    return false;
  }
  line.now = *next;
  return true;
}

std::size_t take_host_bytes(std::uint8_t* out, std::size_t capacity) noexcept {
  std::size_t n = 0;
  while (n < capacity && !line.from_host.empty()) {
    out[n++] = line.from_host.pop();
  }
  line.from_host.clear();
  return n;
}

void fail_sends(bool fail) noexcept { line.fail_sends = fail; }
void fail_pending(bool fail) noexcept { line.fail_pending = fail; }

}  // namespace memory

}  // namespace tavex::link
