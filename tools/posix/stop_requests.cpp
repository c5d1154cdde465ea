// SPDX-License-Identifier: MIT
#include "stop_requests.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace tavex::tool {

namespace {

std::atomic<StopRequests::Handler> stop_handler{nullptr};
static_assert(std::atomic<StopRequests::Handler>::is_always_lock_free);
struct sigaction previous_int {};
struct sigaction previous_term {};

extern "C" void on_stop_signal(int) {
  if (const StopRequests::Handler handler = stop_handler.load()) handler();
}

sigset_t stop_signal_set() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

StopRequests::StopRequests(Handler on_stop) {
  stop_handler = on_stop;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

StopRequests::~StopRequests() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  stop_handler = nullptr;
}

StopWait::StopWait() {
  const sigset_t signals = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

StopWait::~StopWait() = default;

void StopWait::wait() {
  const sigset_t signals = stop_signal_set();
  int signal_number = 0;
  sigwait(&signals, &signal_number);
}

void StopWait::end() noexcept { kill(getpid(), SIGTERM); }

}  // namespace tavex::tool
