// SPDX-License-Identifier: MIT
// The user's requests to stop the program, turned into a call the tool
// chooses: on POSIX Ctrl-C (SIGINT) and SIGTERM, taken by a signal handler;
// on Windows Ctrl-C, Ctrl-Break and closing the console window, taken by a
// console control handler on the thread that Windows starts for the event.
#pragma once

namespace tavex::tool {

// While one lives, a stop request calls on_stop, which must be
// async-signal-safe (msr_interrupt, lock-free atomics); the handling from
// before comes back when it ends. One at a time in a program.
class StopRequests {
 public:
  using Handler = void (*)() noexcept;
  explicit StopRequests(Handler on_stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
};

// Sleeps the main thread until the user asks the program to stop, or until
// end() is called from another thread. Made before any other thread starts:
// on POSIX it blocks SIGINT and SIGTERM in every thread from then on and
// takes them with sigwait(), so that no thread is interrupted in the middle
// of its work.
class StopWait {
 public:
  StopWait();
  ~StopWait();
  StopWait(const StopWait&) = delete;
  StopWait& operator=(const StopWait&) = delete;

  void wait();
  void end() noexcept;
};

}  // namespace tavex::tool
