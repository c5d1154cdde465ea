// SPDX-License-Identifier: MIT
#include "swipe_wait.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "report.h"
#include "result_words.h"
#include "tavexmsr.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

using Clock = std::chrono::steady_clock;

// How often the device is polled: short beside a person's swipe, long enough
// not to busy the line (a poll that finds nothing sends nothing).
constexpr std::chrono::milliseconds poll_interval{20};
// How often the spinner turns.
constexpr std::chrono::milliseconds spinner_interval{100};

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void remember_stop_signal(int signal_number) { stop_signal = signal_number; }

// Catches SIGINT and SIGTERM for as long as it lives, so that a wait can cancel
// the device's armed operation before the program ends; the previous handlers
// come back afterwards.
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = remember_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

// The "Swipe a card" line on standard error, drawn only on a terminal.
class Prompt {
 public:
  explicit Prompt(const std::string& action)
      : action_(action), shown_(isatty(STDERR_FILENO) == 1 && !Report::quiet()) {}
  ~Prompt() { clear(); }
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  void draw(Clock::duration left) {
    if (!shown_) return;
    static constexpr char spinner[] = {'|', '/', '-', '\\'};
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    std::fprintf(stderr, "\r%c Swipe a card to %s it (%lld s left, Ctrl-C cancels) \033[K", spinner[turn_ % 4],
                 action_.c_str(), static_cast<long long>(seconds));
    std::fflush(stderr);
    ++turn_;
  }

  void clear() {
    if (!shown_ || turn_ == 0) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    turn_ = 0;
  }

 private:
  std::string action_;
  bool shown_;
  unsigned turn_ = 0;
};

void cancel_armed_operation() { MSR_DoCancel(); }

std::string seconds_text(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

// A failed wait: after a lost link the device may still wait for a card; an
// answer that broke the layout came from a device that is done.
std::string failed_wait_text(int result, const std::string& action) {
  const std::string cause = explain_failure(result, CallKind::poll);
  if (result != MSR_LINK_ERROR) return "waiting for the " + action + ": " + cause;
  return "waiting for the " + action + ": the link to the device was lost: " + cause +
         "; the device may still be armed: once it is reachable again, `tavex-msr reset` ends the " + action;
}

}  // namespace

std::uint8_t run_card_operation(const std::function<void()>& arm, const std::function<int()>& poll,
                                const SwipeWait& wait) {
  const StopSignals signals;
  arm();
  Prompt prompt(wait.action);
  const Clock::time_point deadline = Clock::now() + wait.timeout;
  Clock::time_point next_draw = Clock::now();
  for (;;) {
    // A signal is looked at before the poll's result: a poll cut short by one
    // is the signal's doing, not the link's.
    const int result = poll();
    if (stop_signal != 0) {
      prompt.clear();
      cancel_armed_operation();
      throw ToolError(ExitCode::interrupted, "interrupted; the " + wait.action + " was cancelled on the device");
    }
    if (result > 0) {
      prompt.clear();
      return static_cast<std::uint8_t>(result);
    }
    if (result < 0) {
      prompt.clear();
      // Sent in case the link still carries it; whether it reached the device
      // cannot be known.
      cancel_armed_operation();
      throw ToolError(exit_code_for(result), failed_wait_text(result, wait.action));
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      prompt.clear();
      cancel_armed_operation();
      throw ToolError(ExitCode::timed_out, "no card was swiped within " + seconds_text(wait.timeout) + "; the " +
                                               wait.action + " was cancelled on the device");
    }
    if (now >= next_draw) {
      prompt.draw(deadline - now);
      next_draw = now + spinner_interval;
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

}  // namespace tavex::tool
