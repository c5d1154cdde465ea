// SPDX-License-Identifier: MIT
#include "link/stream.h"

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "link/deadline.h"
#include "link/receive_loop.h"
#include "link/transport.h"

namespace tavex::link {

namespace {

using std::chrono::milliseconds;

// Counts and times for the stream's int parameters; nothing here comes near
// the limit, but a count is never wrapped into a negative one.
int as_int(std::size_t count) noexcept { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }
int as_int(milliseconds time) noexcept { return time.count() > INT_MAX ? INT_MAX : static_cast<int>(time.count()); }

// One read of what has arrived into the receive buffer's free space: the
// count read, 0 when nothing has arrived or there is no room, -1 when the
// stream failed. A stream that claims more than it was given room for has
// broken its contract, and counts as failed: its count is not trusted.
int refill(StreamPort& port) noexcept {
  const std::size_t room = port.link.received.free_bytes();
  if (room == 0) {
    return 0;
  }
  const int n = port.calls.read(port.calls.context, port.link.received.free_space(), as_int(room));
  if (n < 0 || static_cast<std::size_t>(n) > room) {
    return -1;
  }
  port.link.received.filled(static_cast<std::size_t>(n));
  return n;
}

// Drops what the library holds, then what the stream has for it, until a
// read finds nothing: an answer nobody read is stale once a new frame goes
// out. A stream that never runs dry within the send's time fails the send.
bool discard_input(StreamPort& port, const Deadline& deadline) noexcept {
  for (;;) {
    port.link.received.clear();
    const int n = refill(port);
    port.link.received.clear();
    if (n == 0) {
      return true;
    }
    if (n < 0) {
      return port.link.failed(stream_errors.ended);
    }
    if (deadline.expired()) {
      return port.link.failed(stream_errors.timed_out);
    }
  }
}

}  // namespace

void open(StreamPort& port, const msr_stream& calls) noexcept {
  port.calls = calls;
  port.interrupt_requested = false;
  port.link.os_error = 0;
}

void close(StreamPort& port) noexcept {
  const msr_stream calls = port.calls;
  port.calls = msr_stream{};
  if (calls.close != nullptr) {
    calls.close(calls.context);
  }
}

// The whole send, the discarding included, within the send time-outs; the
// stream is asked again for the rest of the frame after each partial write.
bool send(StreamPort& port, const std::uint8_t* frame, std::size_t length) noexcept {
  const Deadline deadline(milliseconds(write_total_constant_ms + write_total_per_byte_ms * length));
  if (!discard_input(port, deadline)) {
    return false;
  }
  std::size_t written = 0;
  while (written < length) {
    const milliseconds left = deadline.remaining();
    if (left == milliseconds::zero()) {
      return port.link.failed(stream_errors.timed_out);
    }
    const std::size_t rest = length - written;
    const int n = port.calls.write(port.calls.context, frame + written, as_int(rest), as_int(left));
    if (n < 0 || static_cast<std::size_t>(n) > rest) {
      return port.link.failed(stream_errors.ended);
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// The stream's steps of the receive loop (receive_loop.h). A wait that a
// wake ends early (an interrupt, which is left for the next
// wait_readable()) goes on for the time that is left.
struct StreamReceive {
  StreamPort& port;

  Refill refill() noexcept {
    const int n = link::refill(port);
    if (n < 0) {
      port.link.failed(stream_errors.ended);
      return Refill::ended;
    }
    return n > 0 ? Refill::got : Refill::nothing;
  }
  bool wait(milliseconds left) noexcept {
    if (port.calls.wait(port.calls.context, as_int(left)) < 0) {
      return port.link.failed(stream_errors.ended);
    }
    return true;
  }
  bool timed_out() noexcept { return port.link.failed(stream_errors.timed_out); }
  void progress(std::size_t /*got*/) noexcept {}
};

}  // namespace

// A stream has nothing that a frame just sent could skip: every receive
// reads first.
bool receive(StreamPort& port, std::uint8_t* buffer, std::size_t count) noexcept {
  if (count == 0) {
    return true;
  }
  StreamReceive steps{port};
  return receive_through(port.link, steps, buffer, count, true);
}

// What the library holds and what the stream gives without waiting; the
// bytes read are held for the next receive. Reading stops once the buffer
// is full: the count is then at least that many.
long pending(StreamPort& port) noexcept {
  int n = 0;
  do {
    n = refill(port);
    if (n < 0) {
      port.link.failed(stream_errors.ended);
      return -1;
    }
  } while (n > 0);
  return static_cast<long>(port.link.received.size());
}

// An interrupt wins over a byte or a failure that came at the same time: the
// caller asked to stop. A wait that ends with neither a byte nor the
// interrupt's flag was woken by an interrupt already used up (each interrupt
// also wakes the next wait, as the stream's contract says) or ended early: it
// goes on for the time that is left.
Wait wait_readable(StreamPort& port, int timeout_ms) noexcept {
  if (port.interrupt_requested.exchange(false)) {
    return Wait::interrupted;
  }
  if (port.link.received.size() > 0) {
    return Wait::ready;
  }
  const Deadline deadline(milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
  for (;;) {
    const int limit = timeout_ms < 0 ? -1 : as_int(deadline.remaining());
    const int rc = port.calls.wait(port.calls.context, limit);
    if (port.interrupt_requested.exchange(false)) {
      return Wait::interrupted;
    }
    if (rc < 0) {
      port.link.failed(stream_errors.ended);
      return Wait::failed;
    }
    if (rc > 0) {
      return Wait::ready;
    }
    if (timeout_ms >= 0 && deadline.expired()) {
      return Wait::timed_out;
    }
  }
}

// The flag first, so that the wait the wake ends sees it.
void interrupt(StreamPort& port) noexcept {
  port.interrupt_requested.store(true);
  port.calls.wake(port.calls.context);
}

}  // namespace tavex::link
