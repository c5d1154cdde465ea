// SPDX-License-Identifier: MIT
#include "swipe_wait.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "report.h"
#include "result_words.h"
#include "stop_requests.h"
#include "terminal.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

using Clock = std::chrono::steady_clock;

// How often the spinner turns.
constexpr std::chrono::milliseconds spinner_interval{100};

// The device whose wait a stop request interrupts: lock-free, and
// msr_interrupt is async-signal-safe. A request that comes before the wait
// begins makes the wait end at once.
std::atomic<msr_device*> waiting_device{nullptr};
static_assert(std::atomic<msr_device*>::is_always_lock_free);

void interrupt_wait() noexcept { msr_interrupt(waiting_device.load()); }

// Ctrl-C and the platform's other stop requests interrupt the device's wait
// for as long as it lives; the wait then cancels the armed operation before
// the program ends.
class StopSignals {
 public:
  explicit StopSignals(msr_device* device) : requests_(watch(device)) {}
  ~StopSignals() { waiting_device = nullptr; }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static StopRequests::Handler watch(msr_device* device) {
    waiting_device = device;
    return interrupt_wait;
  }
  StopRequests requests_;
};

// The "Swipe a card" line on standard error, drawn only on a terminal, by a
// thread of its own while the card operation blocks the caller.
class Prompt {
 public:
  Prompt(const std::string& action, Clock::time_point deadline)
      : action_(action), deadline_(deadline), shown_(stderr_is_terminal() && !Report::quiet()) {
    if (shown_) drawer_ = std::jthread([this](const std::stop_token& stop) { draw_until(stop); });
  }
  ~Prompt() { stop(); }
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  // Stops the drawing and clears the line.
  void stop() {
    if (!drawer_.joinable()) return;
    drawer_.request_stop();
    drawer_.join();
    if (turn_ == 0) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }

 private:
  void draw_until(const std::stop_token& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop.stop_requested()) {
      draw(deadline_ - Clock::now());
      wake_.wait_for(lock, stop, spinner_interval, [] { return false; });
    }
  }

  void draw(Clock::duration left) {
    static constexpr char spinner[] = {'|', '/', '-', '\\'};
    const auto seconds = std::max<long long>(0, std::chrono::ceil<std::chrono::seconds>(left).count());
    std::fprintf(stderr, "\r%c Swipe a card to %s it (%lld s left, Ctrl-C cancels) \033[K", spinner[turn_ % 4],
                 action_.c_str(), seconds);
    std::fflush(stderr);
    ++turn_;
  }

  std::string action_;
  Clock::time_point deadline_;
  bool shown_;
  unsigned turn_ = 0;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread drawer_;  // last: it stops before the members it uses go
};

std::string seconds_text(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

int timeout_ms(std::chrono::milliseconds timeout) {
  return timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
}

// A failed operation: after a lost link the device may still wait for a card;
// an answer that broke the layout came from a device that is done.
[[noreturn]] void throw_failure(msr_device* device, int result, const SwipeWait& wait) {
  if (result == MSR_PARAM_ERROR) throw ToolError(ExitCode::usage, wait.refused);
  const std::string cause = explain_failure(result, CallKind::poll, 2, msr_last_os_error(device));
  if (result != MSR_LINK_ERROR) throw ToolError(exit_code_for(result), "waiting for the " + wait.action + ": " + cause);
  // Sent in case the link still carries it; whether it reached the device
  // cannot be known.
  msr_do_cancel(device);
  throw ToolError(ExitCode::link, "waiting for the " + wait.action + ": the link to the device was lost: " + cause +
                                      "; the device may still be armed: once it is reachable again, `tavex-msr "
                                      "reset` ends the " +
                                      wait.action);
}

// A device that does not answer would leave the operation waiting its whole
// time for a swipe and then blame the card: one link test first (one round
// trip of two bytes each way) reports it at once, as `info` does.
void test_link(msr_device* device, const SwipeWait& wait) {
  const int tested = msr_comm_test(device);
  if (tested == MSR_CMD_OK) return;
  throw ToolError(exit_code_for(tested),
                  "before the " + wait.action + ": " +
                      explain_failure(tested, CallKind::fixed_reply, 2, msr_last_os_error(device)) +
                      "; nothing was armed");
}

}  // namespace

std::uint8_t run_card_operation(msr_device* device, const CardOperation& operation, const SwipeWait& wait) {
  test_link(device, wait);
  const StopSignals signals(device);
  const Clock::time_point started = Clock::now();
  Prompt prompt(wait.action, started + wait.timeout);
  const int result = operation(timeout_ms(wait.timeout));
  prompt.stop();
  if (result == MSR_INTERRUPTED) {
    throw ToolError(ExitCode::interrupted, "interrupted; the " + wait.action + " was cancelled on the device");
  }
  // A status byte of 0 reads as MSR_NO_DATA, the value of the time-out too;
  // only the time-out comes as late as the time allowed.
  if (result == MSR_NO_DATA && Clock::now() - started >= wait.timeout) {
    throw ToolError(ExitCode::timed_out, "no card was swiped within " + seconds_text(wait.timeout) + "; the " +
                                             wait.action + " was cancelled on the device");
  }
  if (result < 0) throw_failure(device, result, wait);
  return static_cast<std::uint8_t>(result);
}

}  // namespace tavex::tool
