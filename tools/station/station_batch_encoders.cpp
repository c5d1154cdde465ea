// SPDX-License-Identifier: MIT
#include "station_batch_encoders.h"

#include "tavexmsr_device.h"

namespace tavex::station {

StationBatchEncoders::StationBatchEncoders(const std::vector<StationService*>& services, std::vector<std::string> names,
                                           const std::function<void(std::size_t, batch::SwipeStep)>& swipe_again) {
  for (std::size_t index = 0; index < services.size(); ++index) {
    auto slot = std::make_unique<Slot>();
    slot->service = services[index];
    slot->name = std::move(names.at(index));
    batch::HandleEncoder& device = slot->service->batch_encoder();
    slot->control = std::make_unique<batch::BatchControl>([&device] { device.interrupt(); },
                                                          [&device] { msr_wait_answer(device.handle(), 0); });
    slot->controlled =
        std::make_unique<batch::ControlledEncoder>(device, *slot->control, [swipe_again, index](batch::SwipeStep step) {
          if (swipe_again) swipe_again(index, step);
        });
    slots_.push_back(std::move(slot));
  }
}

StationBatchEncoders::~StationBatchEncoders() { release_all(); }

void StationBatchEncoders::release(Slot& slot) {
  if (!slot.held.exchange(false)) return;
  // An interrupt that came after the last operation ended (a stop, or
  // another encoder's failure) must not end the next single operation.
  msr_wait_answer(slot.service->batch_encoder().handle(), 0);
  slot.service->release_from_batch();
}

void StationBatchEncoders::release_all() {
  for (const std::unique_ptr<Slot>& slot : slots_) release(*slot);
}

// First call after the loss: the device is let go, so that the watch
// reopens it; from then on, held again once its link is open.
bool StationBatchEncoders::reopen(std::size_t index) {
  Slot& slot = *slots_.at(index);
  if (slot.held.load()) {
    slot.service->batch_link_lost("");
    release(slot);
    return false;
  }
  if (stop_.load() || slot.service->hold_for_batch()) return false;
  slot.held.store(true);
  return true;
}

void StationBatchEncoders::interrupt_all() noexcept {
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->held.load()) slot->service->batch_encoder().interrupt();
  }
}

void StationBatchEncoders::wait_before_row(std::size_t index) { slots_.at(index)->control->proceed(); }

bool StationBatchEncoders::pause() {
  if (stop_.load() || paused()) return false;
  for (const std::unique_ptr<Slot>& slot : slots_) slot->control->pause();
  return true;
}

bool StationBatchEncoders::resume() {
  if (stop_.load() || !paused()) return false;
  for (const std::unique_ptr<Slot>& slot : slots_) slot->control->resume();
  return true;
}

bool StationBatchEncoders::stop() {
  if (stop_.exchange(true)) return false;
  for (const std::unique_ptr<Slot>& slot : slots_) slot->control->stop();
  return true;
}

bool StationBatchEncoders::paused() const { return !slots_.empty() && slots_.front()->control->paused(); }

}  // namespace tavex::station
