// SPDX-License-Identifier: MIT
// The threads that answer the station's API calls, which wait on the device
// (or a file, or the journal) while the I/O thread serves everyone else.
// A task goes to the thread that went idle last: back-to-back requests run on
// the same thread, whose processor is still awake. Handed round, as a shared
// queue does, each would land on the thread idle longest, on a processor
// that has gone to sleep (on a virtual machine some 10 to 20 us to wake, each
// time, in the device query's own round trips too). A task finding every
// thread busy (card operations waiting for their swipes) gets a new one, up
// to a bound, and beyond it waits for the next thread free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavex::station {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  explicit WorkerPool(std::size_t most_threads);
  // Waits for the tasks running; those not started are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on a thread of the pool. A task must not throw. Throws only
  // when no thread can be started at all (std::system_error).
  void post(Task task);

 private:
  struct Worker {
    std::condition_variable woken;
    Task task;  // handed over while idle; empty otherwise
    std::thread thread;
  };
  void run(Worker& self);

  const std::size_t most_threads_;
  std::mutex mutex_;  // guards everything below
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;  // the one idle last at the back
  std::deque<Task> waiting_;   // while every thread is busy and no more may start
  bool stopping_ = false;
};

}  // namespace tavex::station
