// SPDX-License-Identifier: MIT
// Pause, resume and stop of a batch from other threads than the one running
// it (the station's requests), for run_batch (batch_engine.h).
//
// A pause takes effect between rows: nothing already written is undone. When
// a card operation is waiting for its swipe, the pause cancels it on the
// device (the interrupt), and on resume that step is run again: the row's
// write when the write was waiting, the read-back of the card already
// written when its verification was. A stop cancels the wait in progress the
// same way and ends the batch: that row is interrupted, the rest not run.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "batch_engine.h"
#include "card_encoder.h"

namespace tavex::batch {

class BatchControl {
 public:
  // interrupt ends the card operation in progress on the device at once, or
  // else the next one (HandleEncoder::interrupt); discard_interrupt drops
  // one that came after its operation had ended, so that it cannot end the
  // next one. Both are called with the control's lock held: they must not
  // block on anything that asks this control.
  BatchControl(std::function<void()> interrupt, std::function<void()> discard_interrupt);

  // False when there is nothing to pause (already paused or stopping).
  bool pause();
  // False when it was not paused, or is stopping.
  bool resume();
  // Ends the batch after cancelling the wait in progress; false when it was
  // stopping already.
  bool stop();
  bool paused() const;
  bool stopping() const;

  // For run_batch: waits while paused; false once stopped.
  bool proceed();
  // For run_batch: one card operation under the control. A wait that a
  // pause cancelled is run again on resume, after retry(step) (the swipe is
  // asked for again); a stop, before or during it, gives MSR_INTERRUPTED.
  CardOutcome run_step(SwipeStep step, const std::function<CardOutcome()>& operation,
                       const std::function<void(SwipeStep)>& retry);

 private:
  // Waits while paused; the lock is held. False once stopped.
  bool wait_while_paused(std::unique_lock<std::mutex>& lock);

  std::function<void()> interrupt_;
  std::function<void()> discard_interrupt_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool stopping_ = false;
  bool in_operation_ = false;
  bool interrupt_sent_ = false;  // during the operation in progress
};

// An encoder whose card operations go through a control's run_step.
class ControlledEncoder final : public CardEncoder {
 public:
  ControlledEncoder(CardEncoder& encoder, BatchControl& control, std::function<void(SwipeStep)> retry)
      : encoder_(encoder), control_(control), retry_(std::move(retry)) {}
  CardOutcome write_tracks(const Tracks& tracks, int timeout_ms) override;
  CardOutcome read_tracks(int timeout_ms) override;

 private:
  CardEncoder& encoder_;
  BatchControl& control_;
  std::function<void(SwipeStep)> retry_;
};

}  // namespace tavex::batch
