// SPDX-License-Identifier: MIT
// Stop requests on Windows come as console control events, each on a thread
// that Windows starts for it: Ctrl-C, Ctrl-Break, and the console's window
// closing (or the user logging off, or the machine shutting down). Windows
// ends the process once the handler of a closing event returns, so that
// handler gives the main thread a moment to cancel the device first.
#include "stop_requests.h"

#include <windows.h>

#include <atomic>

namespace tavex::tool {

namespace {

// How long a closing console waits for the program to cancel and end; Windows
// itself allows 5 s before it ends the process.
constexpr DWORD closing_grace_ms = 3000;

std::atomic<StopRequests::Handler> stop_handler{nullptr};
HANDLE stop_event = nullptr;  // StopWait's, set by a stop request

BOOL WINAPI on_console_event(DWORD event) {
  const StopRequests::Handler handler = stop_handler.load();
  if (handler != nullptr) handler();
  if (stop_event != nullptr) SetEvent(stop_event);
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Sleep(closing_grace_ms);  // the process normally ends before this does
      return TRUE;
    default:
      return FALSE;
  }
}

// A program started in a new process group has Ctrl-C switched off; the
// user's Ctrl-C must reach the handler all the same.
void take_console_events() {
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace

StopRequests::StopRequests(Handler on_stop) {
  stop_handler = on_stop;
  take_console_events();
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  stop_handler = nullptr;
}

StopWait::StopWait() {
  stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  take_console_events();
}

StopWait::~StopWait() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  const HANDLE event = stop_event;
  stop_event = nullptr;
  if (event != nullptr) CloseHandle(event);
}

void StopWait::wait() {
  if (stop_event != nullptr) WaitForSingleObject(stop_event, INFINITE);
}

void StopWait::end() noexcept {
  if (stop_event != nullptr) SetEvent(stop_event);
}

}  // namespace tavex::tool
