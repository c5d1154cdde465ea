// SPDX-License-Identifier: MIT
// The station's devices as the encoders of one batch job (job_runner.h):
// each StationService held for the batch from its start to its end, its
// card operations under a control of its own, so that a pause cancels the
// swipe each one waits for and runs that step again on resume (as the
// batch on one device always did), and a stop ends them all. A device whose
// link fails is let go, so that the station's device watch reopens it as it
// does any other; it is held again, and rejoins the batch, once it answers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch_control.h"
#include "job_runner.h"
#include "station_service.h"

namespace tavex::station {

class StationBatchEncoders final : public job::JobEncoders {
 public:
  // services are those held for the batch (hold_for_batch), names theirs
  // in the job, one each. swipe_again(index, step) is told when a step that
  // a pause cancelled is about to wait for its swipe again.
  StationBatchEncoders(const std::vector<StationService*>& services, std::vector<std::string> names,
                       const std::function<void(std::size_t index, batch::SwipeStep step)>& swipe_again);
  ~StationBatchEncoders() override;
  StationBatchEncoders(const StationBatchEncoders&) = delete;
  StationBatchEncoders& operator=(const StationBatchEncoders&) = delete;

  std::size_t size() const noexcept override { return slots_.size(); }
  const std::string& name(std::size_t index) const override { return slots_.at(index)->name; }
  batch::CardEncoder& encoder(std::size_t index) override { return *slots_.at(index)->controlled; }
  bool reopen(std::size_t index) override;
  void interrupt_all() noexcept override;
  const std::atomic<bool>& stop_requested() const noexcept override { return stop_; }
  void wait_before_row(std::size_t index) override;

  // The operator's controls, for every encoder at once; false when there
  // is nothing to do (paused already, not paused, stopping).
  bool pause();
  bool resume();
  bool stop();
  bool paused() const;
  bool stopping() const { return stop_.load(); }
  // Whether the batch holds the encoder now (false while its link is lost).
  bool held(std::size_t index) const { return slots_.at(index)->held.load(); }
  StationService& service(std::size_t index) { return *slots_.at(index)->service; }

  // The batch has ended: each device still held is let go, with no
  // interrupt left over to end its next operation.
  void release_all();

 private:
  struct Slot {
    StationService* service = nullptr;
    std::string name;
    std::unique_ptr<batch::BatchControl> control;
    std::unique_ptr<batch::ControlledEncoder> controlled;
    std::atomic<bool> held{true};
  };
  void release(Slot& slot);

  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<bool> stop_{false};
};

}  // namespace tavex::station
