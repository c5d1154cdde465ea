// SPDX-License-Identifier: MIT
// The station's worker threads: a call never waits behind a card operation
// while a thread may still start, waits its turn beyond the bound, and a
// stopping pool lets its running calls finish and drops the rest.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "time_scale.h"

namespace {

using namespace std::chrono_literals;
using tavex::station::WorkerPool;
using tavex::test::scaled;

// A task that holds its thread until released, as a card operation waits
// for its swipe.
struct Held {
  std::promise<void> release;
  std::shared_future<void> released{release.get_future().share()};
  std::promise<void> started;

  WorkerPool::Task task() {
    return [this] {
      started.set_value();
      released.wait();
    };
  }
};

// What the tasks use is declared before the pool, which joins its threads first.
TEST(WorkerPool, ACallDoesNotWaitBehindOneThatHoldsItsThread) {
  Held card;
  std::promise<void> done;
  WorkerPool pool(4);
  pool.post(card.task());
  card.started.get_future().wait();
  pool.post([&done] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(scaled(5s)), std::future_status::ready);
  card.release.set_value();
}

TEST(WorkerPool, BeyondTheBoundACallWaitsForTheNextThreadFree) {
  Held card;
  std::atomic<bool> card_released{false};
  std::promise<bool> ran_after_release;
  WorkerPool pool(1);
  pool.post(card.task());
  pool.post([&] { ran_after_release.set_value(card_released.load()); });
  card.started.get_future().wait();
  card_released = true;
  card.release.set_value();
  auto ran = ran_after_release.get_future();
  ASSERT_EQ(ran.wait_for(scaled(5s)), std::future_status::ready);
  EXPECT_TRUE(ran.get());
}

TEST(WorkerPool, StoppingFinishesTheRunningCallsAndDropsTheWaitingOnes) {
  Held card;
  std::atomic<bool> card_finished{false};
  std::atomic<bool> waiting_ran{false};
  auto waiting_holds = std::make_shared<int>(0);
  std::thread releaser;
  {
    WorkerPool pool(1);
    pool.post([&] {
      card.task()();
      card_finished = true;
    });
    pool.post([&waiting_ran, held = waiting_holds] { waiting_ran = true; });
    card.started.get_future().wait();
    // Released while the pool's destructor waits for it.
    releaser = std::thread([&card] {
      std::this_thread::sleep_for(20ms);
      card.release.set_value();
    });
  }
  releaser.join();
  EXPECT_TRUE(card_finished);
  EXPECT_FALSE(waiting_ran);
  EXPECT_EQ(waiting_holds.use_count(), 1) << "the dropped call still holds what it captured";
}

}  // namespace
