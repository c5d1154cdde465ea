// SPDX-License-Identifier: MIT
#include "worker_pool.h"

#include <system_error>
#include <utility>

namespace tavex::station {

WorkerPool::WorkerPool(std::size_t most_threads) : most_threads_(most_threads > 0 ? most_threads : 1) {}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (const std::unique_ptr<Worker>& worker : workers_) worker->woken.notify_one();
  for (const std::unique_ptr<Worker>& worker : workers_) worker->thread.join();
}

void WorkerPool::post(Task task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return;
  if (!idle_.empty()) {
    Worker& worker = *idle_.back();
    idle_.pop_back();
    worker.task = std::move(task);
    lock.unlock();
    worker.woken.notify_one();
    return;
  }
  if (workers_.size() < most_threads_) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& worker = *workers_.back();
    worker.task = std::move(task);
    try {
      worker.thread = std::thread([this, &worker] { run(worker); });
      return;
    } catch (const std::system_error&) {
      task = std::move(worker.task);
      workers_.pop_back();
      // Without a thread of its own, it waits for one of those there are.
      if (workers_.empty()) throw;
    }
  }
  waiting_.push_back(std::move(task));
}

void WorkerPool::run(Worker& self) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!self.task && !waiting_.empty()) {
      self.task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    if (!self.task) {
      idle_.push_back(&self);
      self.woken.wait(lock, [this, &self] { return self.task || stopping_; });
      // Stopping: a task handed over already is still run; it answers, refused.
      if (!self.task) return;
    }
    Task task = std::move(self.task);
    self.task = nullptr;
    lock.unlock();
    // A task that threw (out of memory) loses its request, not the pool.
    try {
      task();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
    task = nullptr;  // what it holds goes before the next one is taken
    lock.lock();
    if (stopping_) return;
  }
}

}  // namespace tavex::station
