// SPDX-License-Identifier: MIT
#include "stream_double.h"

#include <algorithm>
#include <thread>

namespace tavex::test {

msr_stream StreamDouble::table() { return msr_stream{this, write_call, read_call, wait_call, wake_call, close_call}; }

StreamDouble& StreamDouble::answer(const Bytes& frame, const Bytes& reply, milliseconds delay, milliseconds pace) {
  const std::lock_guard<std::mutex> held(lock_);
  script_.push_back({frame, reply, delay, pace});
  return *this;
}

void StreamDouble::device_sends(const Bytes& bytes, milliseconds delay, milliseconds pace) {
  const std::lock_guard<std::mutex> held(lock_);
  queue(bytes, delay, pace);
}

void StreamDouble::fail(Call call) {
  const std::lock_guard<std::mutex> held(lock_);
  (call == Call::write ? fail_write_ : call == Call::read ? fail_read_ : fail_wait_) = true;
  changed_.notify_all();
}

void StreamDouble::take_at_most(std::size_t count) {
  const std::lock_guard<std::mutex> held(lock_);
  write_limit_ = count;
}

void StreamDouble::overstate(Call call) {
  const std::lock_guard<std::mutex> held(lock_);
  (call == Call::write ? overstate_write_ : overstate_read_) = true;
}

Bytes StreamDouble::written() {
  const std::lock_guard<std::mutex> held(lock_);
  return written_;
}

int StreamDouble::calls() {
  const std::lock_guard<std::mutex> held(lock_);
  return calls_;
}

int StreamDouble::closes() {
  const std::lock_guard<std::mutex> held(lock_);
  return closes_;
}

std::string StreamDouble::finish() {
  const std::lock_guard<std::mutex> held(lock_);
  std::string problems;
  if (!script_.empty()) {
    problems += "expected frame " + hex(script_.front().frame) + " was not written; ";
  }
  if (!unmatched_.empty()) {
    problems += "written beyond the script: " + hex(unmatched_) + "; ";
  }
  return problems.empty() ? problems : problems + "all written: " + hex(written_);
}

// Bytes arrive in order: none before the one queued ahead of it.
void StreamDouble::queue(const Bytes& bytes, milliseconds delay, milliseconds pace) {
  Clock::time_point at = Clock::now() + delay;
  for (const std::uint8_t byte : bytes) {
    if (!to_host_.empty()) {
      at = std::max(at, to_host_.back().at);
    }
    to_host_.push_back({byte, at});
    at += pace;
  }
  changed_.notify_all();
}

bool StreamDouble::byte_arrived() const { return !to_host_.empty() && to_host_.front().at <= Clock::now(); }

int StreamDouble::write(const unsigned char* bytes, int length, int timeout_ms) {
  std::unique_lock<std::mutex> held(lock_);
  ++calls_;
  if (fail_write_) {
    return -1;
  }
  const std::size_t taken = std::min(static_cast<std::size_t>(length), write_limit_);
  if (taken == 0) {
    held.unlock();
    std::this_thread::sleep_for(milliseconds(timeout_ms));
    return 0;
  }
  written_.insert(written_.end(), bytes, bytes + taken);
  unmatched_.insert(unmatched_.end(), bytes, bytes + taken);
  if (!script_.empty() && unmatched_ == script_.front().frame) {
    queue(script_.front().reply, script_.front().delay, script_.front().pace);
    script_.pop_front();
    unmatched_.clear();
  }
  return overstate_write_ ? length + 1 : static_cast<int>(taken);
}

int StreamDouble::read(unsigned char* buffer, int capacity) {
  const std::lock_guard<std::mutex> held(lock_);
  ++calls_;
  if (fail_read_) {
    return -1;
  }
  int n = 0;
  while (n < capacity && byte_arrived()) {
    buffer[n++] = to_host_.front().byte;
    to_host_.pop_front();
  }
  return overstate_read_ && n > 0 ? capacity + 1 : n;
}

int StreamDouble::wait(int timeout_ms) {
  std::unique_lock<std::mutex> held(lock_);
  ++calls_;
  const Clock::time_point end = Clock::now() + milliseconds(timeout_ms);
  for (;;) {
    if (fail_wait_) {
      return -1;
    }
    if (woken_) {
      woken_ = false;
      return 0;
    }
    if (byte_arrived()) {
      return 1;
    }
    const bool limited = timeout_ms >= 0;
    if (limited && Clock::now() >= end) {
      return 0;
    }
    if (!to_host_.empty()) {
      changed_.wait_until(held, limited ? std::min(end, to_host_.front().at) : to_host_.front().at);
    } else if (limited) {
      changed_.wait_until(held, end);
    } else {
      changed_.wait(held);
    }
  }
}

int MSR_CALL StreamDouble::write_call(void* self, const unsigned char* bytes, int length, int timeout_ms) {
  return static_cast<StreamDouble*>(self)->write(bytes, length, timeout_ms);
}

int MSR_CALL StreamDouble::read_call(void* self, unsigned char* buffer, int capacity) {
  return static_cast<StreamDouble*>(self)->read(buffer, capacity);
}

int MSR_CALL StreamDouble::wait_call(void* self, int timeout_ms) {
  return static_cast<StreamDouble*>(self)->wait(timeout_ms);
}

void MSR_CALL StreamDouble::wake_call(void* self) {
  auto& stream = *static_cast<StreamDouble*>(self);
  const std::lock_guard<std::mutex> held(stream.lock_);
  stream.woken_ = true;
  stream.changed_.notify_all();
}

void MSR_CALL StreamDouble::close_call(void* self) {
  auto& stream = *static_cast<StreamDouble*>(self);
  const std::lock_guard<std::mutex> held(stream.lock_);
  ++stream.calls_;
  ++stream.closes_;
}

}  // namespace tavex::test
