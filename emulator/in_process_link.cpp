// SPDX-License-Identifier: MIT
#include "in_process_link.h"

#include <algorithm>

namespace tavex::emulator {

namespace {

using Clock = ByteLink::Clock;

InProcessLink& link_of(void* context) noexcept { return *static_cast<InProcessLink*>(context); }

// Moves up to count bytes from the front of a queue to out.
void take(std::deque<std::uint8_t>& queue, std::uint8_t* out, std::size_t count) {
  std::copy_n(queue.begin(), count, out);
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

// The table's entries: plain functions with the library's calling convention.
extern "C" {
static int MSR_CALL stream_write(void* context, const unsigned char* bytes, int length, int timeout_ms) {
  return link_of(context).host_write(bytes, length, timeout_ms);
}
static int MSR_CALL stream_read(void* context, unsigned char* buffer, int capacity) {
  return link_of(context).host_read(buffer, capacity);
}
static int MSR_CALL stream_wait(void* context, int timeout_ms) { return link_of(context).host_wait(timeout_ms); }
static void MSR_CALL stream_wake(void* context) { link_of(context).host_wake(); }
static void MSR_CALL stream_close(void* context) { link_of(context).host_close(); }
}

InProcessLink::InProcessLink(std::size_t queue_bytes) : queue_bytes_(std::max<std::size_t>(1, queue_bytes)) {}

msr_stream InProcessLink::host_stream() noexcept {
  return msr_stream{this, stream_write, stream_read, stream_wait, stream_wake, stream_close};
}

// --- The device's end ---------------------------------------------------------

std::size_t InProcessLink::read(std::span<std::uint8_t> buffer) noexcept {
  std::lock_guard lock(mutex_);
  const std::size_t count = std::min(buffer.size(), to_device_.size());
  if (count > 0) {
    const bool was_full = to_device_.size() == queue_bytes_;
    take(to_device_, buffer.data(), count);
    if (was_full) {
      host_side_.notify_all();  // room for a host's write
    }
  }
  return count;
}

std::optional<std::size_t> InProcessLink::write(std::span<const std::uint8_t> bytes) noexcept {
  std::lock_guard lock(mutex_);
  if (hung_up_) {
    return std::nullopt;
  }
  const std::size_t count = std::min(bytes.size(), queue_bytes_ - to_host_.size());
  if (count > 0) {
    to_host_.insert(to_host_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    host_side_.notify_all();
  }
  return count;
}

void InProcessLink::wait(std::optional<Clock::time_point> until, bool for_room) noexcept {
  std::unique_lock lock(mutex_);
  const auto ready = [&] {
    return device_woken_ || !to_device_.empty() || (for_room && to_host_.size() < queue_bytes_);
  };
  if (until) {
    device_side_.wait_until(lock, *until, ready);
  } else {
    device_side_.wait(lock, ready);
  }
  device_woken_ = false;
}

void InProcessLink::wake() noexcept {
  std::lock_guard lock(mutex_);
  device_woken_ = true;
  device_side_.notify_all();
}

void InProcessLink::hang_up() noexcept {
  std::lock_guard lock(mutex_);
  hung_up_ = true;
  to_device_.clear();
  to_host_.clear();
  host_side_.notify_all();
}

// --- The host's end -----------------------------------------------------------

int InProcessLink::host_write(const unsigned char* bytes, int length, int timeout_ms) noexcept {
  if (length <= 0) {
    return 0;
  }
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return hung_up_ || to_device_.size() < queue_bytes_; };
  if (timeout_ms < 0) {
    host_side_.wait(lock, ready);
  } else {
    host_side_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  }
  if (hung_up_) {
    return -1;
  }
  const std::size_t count = std::min(static_cast<std::size_t>(length), queue_bytes_ - to_device_.size());
  if (count > 0) {
    to_device_.insert(to_device_.end(), bytes, bytes + count);
    device_side_.notify_all();
  }
  return static_cast<int>(count);
}

int InProcessLink::host_read(unsigned char* buffer, int capacity) noexcept {
  std::lock_guard lock(mutex_);
  if (hung_up_) {
    return -1;
  }
  const std::size_t count = std::min(static_cast<std::size_t>(std::max(capacity, 0)), to_host_.size());
  if (count > 0) {
    const bool was_full = to_host_.size() == queue_bytes_;
    take(to_host_, buffer, count);
    if (was_full) {
      device_side_.notify_all();  // room for the device's output
    }
  }
  return static_cast<int>(count);
}

int InProcessLink::host_wait(int timeout_ms) noexcept {
  std::optional<Clock::time_point> deadline;
  if (timeout_ms >= 0) {
    deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    if (hung_up_) {
      return -1;
    }
    if (host_woken_.exchange(false)) {
      return 0;
    }
    if (!to_host_.empty()) {
      return 1;
    }
    const Clock::time_point now = Clock::now();
    if (deadline && now >= *deadline) {
      return 0;
    }
    // A wake cannot notify (it may run in a signal handler): look again after
    // a slice at the latest.
    Clock::time_point until = now + wake_slice;
    if (deadline) {
      until = std::min(until, *deadline);
    }
    host_side_.wait_until(lock, until);
  }
}

void InProcessLink::host_wake() noexcept { host_woken_.store(true); }

void InProcessLink::host_close() noexcept { host_woken_.store(false); }

}  // namespace tavex::emulator
