// SPDX-License-Identifier: MIT
#include "batch_control.h"

#include "tavexmsr_device.h"

namespace tavex::batch {

BatchControl::BatchControl(std::function<void()> interrupt, std::function<void()> discard_interrupt)
    : interrupt_(std::move(interrupt)), discard_interrupt_(std::move(discard_interrupt)) {}

bool BatchControl::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paused_ || stopping_) return false;
  paused_ = true;
  if (in_operation_ && !interrupt_sent_) {
    interrupt_sent_ = true;
    interrupt_();
  }
  changed_.notify_all();
  return true;
}

bool BatchControl::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!paused_ || stopping_) return false;
  paused_ = false;
  changed_.notify_all();
  return true;
}

bool BatchControl::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  stopping_ = true;
  if (in_operation_ && !interrupt_sent_) {
    interrupt_sent_ = true;
    interrupt_();
  }
  changed_.notify_all();
  return true;
}

bool BatchControl::paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

bool BatchControl::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool BatchControl::wait_while_paused(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !paused_ || stopping_; });
  return !stopping_;
}

bool BatchControl::proceed() {
  std::unique_lock<std::mutex> lock(mutex_);
  return wait_while_paused(lock);
}

CardOutcome BatchControl::run_step(SwipeStep step, const std::function<CardOutcome()>& operation,
                                   const std::function<void(SwipeStep)>& retry) {
  for (bool again = false;; again = true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wait_while_paused(lock)) return CardOutcome{MSR_INTERRUPTED, {}, false};
      in_operation_ = true;
      interrupt_sent_ = false;
    }
    if (again && retry) retry(step);
    CardOutcome outcome = operation();
    std::unique_lock<std::mutex> lock(mutex_);
    in_operation_ = false;
    const bool ours = interrupt_sent_;
    interrupt_sent_ = false;
    if (outcome.result != MSR_INTERRUPTED) {
      // The pause or stop came as the operation ended: its interrupt must
      // not end the next one.
      if (ours) discard_interrupt_();
      return outcome;
    }
    // Another's interrupt (a stop request of the process), or a stop.
    if (!ours || stopping_) return outcome;
  }
}

CardOutcome ControlledEncoder::write_tracks(const Tracks& tracks, int timeout_ms) {
  return control_.run_step(
      SwipeStep::write, [&] { return encoder_.write_tracks(tracks, timeout_ms); }, retry_);
}

CardOutcome ControlledEncoder::read_tracks(int timeout_ms) {
  return control_.run_step(
      SwipeStep::verify, [&] { return encoder_.read_tracks(timeout_ms); }, retry_);
}

}  // namespace tavex::batch
