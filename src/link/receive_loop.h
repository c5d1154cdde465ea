// SPDX-License-Identifier: MIT
// The one receive loop of the transports that read into the shared receive
// buffer (the POSIX serial transport, the network port, the caller's
// stream): what the buffer holds first, then a read of what has arrived,
// then a wait for more, within the limits of Deadline (per receive, between
// bytes, and the answer's overall end), until the count is there. Each
// transport brings only its own steps:
//   Refill refill()                     one read of what has arrived into
//                                       the receive buffer, without waiting
//   bool wait(std::chrono::milliseconds)  a wait for input of at most that
//                                       long; false when it failed (recorded)
//   bool timed_out()                    records the time-out; returns false
//   void progress(std::size_t got)      the bytes of this receive so far
// A header, so that each transport's steps are inlined into its loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "link/deadline.h"
#include "link/link_state.h"

namespace tavex::link {

// How one read into the receive buffer ended.
enum class Refill : unsigned char {
  got,      // bytes came (on rfc2217:// perhaps Telnet commands only)
  nothing,  // nothing waiting, or no room
  ended,    // closed or failed; the transport recorded why
};

// receive() of transport.h for count > 0 on an open port. read_first false
// skips the first read: right after a frame went out nothing can have come
// back yet, and the wait comes first.
template <class Steps>
bool receive_through(LinkState& link, Steps& steps, std::uint8_t* buffer, std::size_t count, bool read_first) noexcept {
  if (Deadline::answer_over(link.answer_end)) {
    return steps.timed_out();
  }
  const Deadline total = Deadline::receive(count, link.answer_end);
  Deadline interval = total;
  std::size_t got = 0;
  for (bool try_read = read_first;; try_read = true) {
    // Bytes that an earlier read took off the line come first; a read never
    // waits for more than this receive still lacks, it takes what is there.
    const std::size_t taken = link.received.take(buffer + got, count - got);
    if (taken > 0) {
      got += taken;
      steps.progress(got);
      interval = total.next_byte();
    }
    if (got == count) {
      return true;
    }
    if (try_read) {
      const Refill read = steps.refill();
      if (read == Refill::got) {
        continue;
      }
      if (read == Refill::ended) {
        return false;
      }
    }
    const std::chrono::milliseconds left = interval.remaining();
    if (left == std::chrono::milliseconds::zero()) {
      return steps.timed_out();
    }
    if (!steps.wait(left)) {
      return false;
    }
  }
}

}  // namespace tavex::link
