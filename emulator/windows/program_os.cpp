// SPDX-License-Identifier: MIT
// The program's Windows side: a console control handler that sets an event,
// a thread that reads Enter from standard input, and no ptys.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "program_os.h"

namespace tavex::emulator {

namespace {

// Set by the console control handler, which runs on a thread of its own.
std::atomic<HANDLE> stop_event{nullptr};

BOOL WINAPI on_console_event(DWORD /*event*/) {
  SetEvent(stop_event.load());
  // Ctrl+C and Ctrl+Break are handled; for the console closing, Windows ends
  // the process once this returns: the main thread has had its chance.
  Sleep(200);
  return TRUE;
}

}  // namespace

std::string default_listen_address() { return "127.0.0.1:0"; }

struct StopRequests::State {
  HANDLE event = nullptr;
  // Whom a line on standard input swipes: null once the wait is over, so that
  // the reading thread, blocked in its read, never reaches a device gone.
  std::mutex mutex;
  ServedDevice* swiped = nullptr;
};

StopRequests::StopRequests() : state_(std::make_unique<State>()) {
  state_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->event == nullptr) {
    throw std::runtime_error("CreateEvent: error " + std::to_string(GetLastError()));
  }
  stop_event = state_->event;
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
    throw std::runtime_error("SetConsoleCtrlHandler: error " + std::to_string(GetLastError()));
  }
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  // Left for the process to free at its end: the handler may still run on
  // its thread, and the reading thread still holds the state.
  (void)state_.release();
}

void StopRequests::wait(ServedDevice& device, bool swipe_on_enter) {
  if (swipe_on_enter) {
    {
      std::lock_guard lock(state_->mutex);
      state_->swiped = &device;
    }
    // Detached: a read of standard input cannot be cancelled, and the
    // process ends soon after the wait anyway.
    State* state = state_.get();
    std::thread([state] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::lock_guard lock(state->mutex);
        if (state->swiped != nullptr) {
          state->swiped->swipe();
        }
      }
    }).detach();
  }
  WaitForSingleObject(state_->event, INFINITE);
  std::lock_guard lock(state_->mutex);
  state_->swiped = nullptr;
}

struct PtyService::Parts {};

PtyService::PtyService(const Options& /*options*/, const std::string& /*link*/) {
  throw std::runtime_error("Windows has no pseudo-terminals: serve on TCP with --listen 127.0.0.1:PORT");
}

PtyService::~PtyService() = default;

ServedDevice& PtyService::device() noexcept { std::abort(); }

const std::string& PtyService::port_path() const noexcept { std::abort(); }

}  // namespace tavex::emulator
