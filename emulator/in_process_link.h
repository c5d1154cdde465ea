// SPDX-License-Identifier: MIT
// A line inside one process, on any platform: two bounded byte queues, one
// each way, between the device's thread and a host that drives the device
// through the library's msr_open_stream. The host's end is an msr_stream
// whose callbacks keep that header's contract:
//  - write takes what fits in the device's queue, waiting up to its time-out
//    for room (a negative time-out waits without limit);
//  - read copies what the device has sent, without waiting;
//  - wait sleeps until a byte can be read, its time-out (-1: no limit), or a
//    wake; a wake with no wait in progress ends the next wait;
//  - wake only stores to a lock-free atomic flag, so it never blocks and is
//    async-signal-safe (callable from a signal handler on POSIX, and from a
//    console control handler's thread on Windows). A wait therefore looks at
//    the flag in slices of wake_slice instead of being woken by it: it ends
//    within that much of a wake. Bytes from the device wake it at once.
//  - close ends the host's use: a wake it left pending is dropped, so that
//    the next host's first wait is not cut short; bytes in either queue stay,
//    as on a pty whose device keeps the line open.
//  - once the line is hung up (the device stopped, or dropped the line under
//    Fault::line_drop), write, read and wait return -1, for good, and what
//    the queues held is lost, as on a line that was unplugged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "byte_link.h"
#include "tavexmsr_device.h"

namespace tavex::emulator {

// The most bytes each queue holds: about what a pty's queue holds, and more
// than the longest frame or answer, so only a host that stops reading (or a
// device that stops taking) fills one.
inline constexpr std::size_t in_process_queue_bytes = 4096;

// How soon a host's wait notices a wake.
inline constexpr std::chrono::milliseconds wake_slice{5};

class InProcessLink final : public ByteLink {
 public:
  explicit InProcessLink(std::size_t queue_bytes = in_process_queue_bytes);
  ~InProcessLink() override = default;
  InProcessLink(const InProcessLink&) = delete;
  InProcessLink& operator=(const InProcessLink&) = delete;

  // The host's end, for msr_open_stream: valid while the link lives.
  msr_stream host_stream() noexcept;

  // The device's end.
  std::size_t read(std::span<std::uint8_t> buffer) noexcept override;
  std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) noexcept override;
  void wait(std::optional<Clock::time_point> until, bool for_room) noexcept override;
  void wake() noexcept override;
  void hang_up() noexcept override;

  // The host's end, as host_stream()'s callbacks call it.
  int host_write(const unsigned char* bytes, int length, int timeout_ms) noexcept;
  int host_read(unsigned char* buffer, int capacity) noexcept;
  int host_wait(int timeout_ms) noexcept;
  void host_wake() noexcept;
  void host_close() noexcept;

 private:
  const std::size_t queue_bytes_;
  std::mutex mutex_;
  std::condition_variable device_side_;  // bytes or room for the device, or its wake
  std::condition_variable host_side_;    // bytes or room for the host, or the hang-up
  std::deque<std::uint8_t> to_device_;   // guarded by mutex_
  std::deque<std::uint8_t> to_host_;     // guarded by mutex_
  bool device_woken_ = false;            // guarded by mutex_
  bool hung_up_ = false;                 // guarded by mutex_
  std::atomic<bool> host_woken_{false};  // set by host_wake, from anywhere
  static_assert(std::atomic<bool>::is_always_lock_free, "host_wake must be async-signal-safe");
};

}  // namespace tavex::emulator
