// SPDX-License-Identifier: MIT
// The batch engine under a control, on an encoder that waits for its swipe
// as a device does: a pause in a wait runs that step again on resume, a pause
// between rows holds the next row back, a stop ends the batch, and an
// interrupt that came as its operation ended does not end the next one.
#include "batch_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tavexmsr_device.h"
#include "time_scale.h"

namespace {

using namespace tavex::batch;
using namespace std::chrono_literals;

// Each card operation waits for a swipe or an interrupt; an interrupt with
// no operation waiting ends the next one at once, as the library's does.
class WaitingEncoder final : public CardEncoder {
 public:
  CardOutcome write_tracks(const Tracks& tracks, int) override {
    CardOutcome outcome = wait("write");
    if (outcome.result == MSR_STATUS_OK) card_ = tracks;
    return outcome;
  }
  CardOutcome read_tracks(int) override {
    CardOutcome outcome = wait("read");
    if (outcome.result == MSR_STATUS_OK) outcome.tracks = card_;
    return outcome;
  }
  void interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  void discard_interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = false;
  }
  void swipe() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++swipes_;
    changed_.notify_all();
  }
  std::size_t armed_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return armed_.size();
  }
  // Until the k-th operation (from 1) is waiting; what it is ("write", "read").
  std::string wait_armed(std::size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, tavex::test::scaled(5s), [&] { return armed_.size() >= k; });
    return armed_.size() >= k ? armed_[k - 1] : "never armed";
  }
  // Runs as an operation's swipe has come, before it returns.
  std::function<void()> on_swiped;

 private:
  CardOutcome wait(const char* what) {
    std::unique_lock<std::mutex> lock(mutex_);
    armed_.emplace_back(what);
    changed_.notify_all();
    changed_.wait(lock, [this] { return interrupted_ || swipes_ > 0; });
    if (interrupted_) {
      interrupted_ = false;
      return {MSR_INTERRUPTED, {}, false};
    }
    --swipes_;
    lock.unlock();
    if (on_swiped) on_swiped();
    return {MSR_STATUS_OK, {}, false};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  int swipes_ = 0;
  std::vector<std::string> armed_;
  Tracks card_;
};

class ControlledBatch : public ::testing::Test {
 protected:
  void start(const std::vector<BatchRow>& rows, RowObserver observer = {}) {
    options_.verify = true;
    thread_ =
        std::thread([this, rows, observer] { results_ = run_batch(encoder_, rows, options_, observer, control_); });
  }
  std::vector<RowState> finish() {
    thread_.join();
    std::vector<RowState> states;
    for (const RowResult& result : results_) states.push_back(result.state);
    return states;
  }
  void TearDown() override {
    if (!thread_.joinable()) return;
    control_.stop();
    thread_.join();
  }

  WaitingEncoder encoder_;
  BatchControl control_{[this] { encoder_.interrupt(); }, [this] { encoder_.discard_interrupt(); }};
  BatchOptions options_;
  std::thread thread_;
  std::vector<RowResult> results_;
};

const std::vector<BatchRow> two_rows = {{1, 1, {"ONE", "1", ""}, std::nullopt}, {2, 2, {"TWO", "2", ""}, std::nullopt}};

TEST_F(ControlledBatch, APauseInAWaitRunsThatStepAgainOnResume) {
  start(two_rows);
  // Paused in row 1's write, then in its read-back: each step again, the
  // write not repeated for the read-back.
  for (const auto& [arming, step] : {std::pair{1u, "write"}, std::pair{3u, "read"}}) {
    ASSERT_EQ(encoder_.wait_armed(arming), step);
    ASSERT_TRUE(control_.pause());
    EXPECT_FALSE(control_.pause());
    ASSERT_TRUE(control_.resume());
    EXPECT_EQ(encoder_.wait_armed(arming + 1), step);
    encoder_.swipe();
  }
  EXPECT_EQ(encoder_.wait_armed(5), "write");
  encoder_.swipe();
  EXPECT_EQ(encoder_.wait_armed(6), "read");
  encoder_.swipe();
  EXPECT_EQ(finish(), (std::vector<RowState>{RowState::verified, RowState::verified}));
}

TEST_F(ControlledBatch, APauseBetweenRowsHoldsTheNextRowBack) {
  RowObserver observer;
  observer.on_result = [this](const RowResult&) { control_.pause(); };
  start(two_rows, observer);
  encoder_.swipe();
  encoder_.swipe();
  ASSERT_EQ(encoder_.wait_armed(2), "read");
  std::this_thread::sleep_for(50ms);  // row 2 would be armed by now
  EXPECT_EQ(encoder_.armed_count(), 2u) << "row 2 began while paused";
  control_.resume();
  encoder_.swipe();
  encoder_.swipe();
  EXPECT_EQ(finish(), (std::vector<RowState>{RowState::verified, RowState::verified}));
}

TEST_F(ControlledBatch, StopWhilePausedInAWaitEndsTheBatch) {
  start(two_rows);
  ASSERT_EQ(encoder_.wait_armed(1), "write");
  ASSERT_TRUE(control_.pause());
  ASSERT_TRUE(control_.stop());
  EXPECT_FALSE(control_.resume());
  EXPECT_EQ(finish(), (std::vector<RowState>{RowState::interrupted, RowState::not_run}));
  EXPECT_EQ(encoder_.armed_count(), 1u);
}

// A pause that lands as the write's swipe has come: its interrupt is
// dropped, so the read-back after the resume waits for its swipe instead of
// ending at once.
TEST_F(ControlledBatch, AnInterruptTooLateForItsOperationEndsNoOther) {
  bool once = false;
  encoder_.on_swiped = [&] {
    if (!once) control_.pause();
    once = true;
  };
  start(two_rows);
  ASSERT_EQ(encoder_.wait_armed(1), "write");
  encoder_.swipe();
  const auto deadline = std::chrono::steady_clock::now() + tavex::test::scaled(5s);
  while (!control_.paused() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(control_.resume());
  for (int swipe = 0; swipe < 3; ++swipe) encoder_.swipe();
  EXPECT_EQ(finish(), (std::vector<RowState>{RowState::verified, RowState::verified}));
  EXPECT_EQ(encoder_.armed_count(), 4u);
}

}  // namespace
