// SPDX-License-Identifier: MIT
#include "fake_kernel32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavex::test::fake_kernel32 {

State& state() {
  static State s;
  return s;
}

void reset() { state() = State{}; }

}  // namespace tavex::test::fake_kernel32

namespace {

using tavex::test::fake_kernel32::port_handle;
using tavex::test::fake_kernel32::state;

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string handle_text(HANDLE handle) { return handle == port_handle ? "port" : "other"; }

// Records the call and tells whether it succeeds.
BOOL record(const std::string& name, const std::string& arguments) {
  state().calls.push_back(name + "(" + arguments + ")");
  if (state().failing == name) {
    state().last_error = state().failure_error;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Not recorded: reading the error says nothing of what the driver was asked.
DWORD GetLastError() { return state().last_error; }
void SetLastError(DWORD error) { state().last_error = error; }

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE template_file) {
  const BOOL ok = record("CreateFileA", std::string(name) + ", " + hex(access) + ", " + hex(share) + ", " +
                                            (security == nullptr ? "null" : "security") + ", " + hex(disposition) +
                                            ", " + hex(flags) + ", " + (template_file == nullptr ? "null" : "template"));
  return ok ? port_handle : reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

BOOL CloseHandle(HANDLE handle) { return record("CloseHandle", handle_text(handle)); }

BOOL GetCommState(HANDLE handle, DCB* dcb) {
  // The caller must say the size of its record.
  const std::string length = dcb->DCBlength == sizeof(DCB) ? "sized" : "length " + std::to_string(dcb->DCBlength);
  const BOOL ok = record("GetCommState", handle_text(handle) + ", " + length);
  if (ok) {
    *dcb = state().driver_line;
  }
  return ok;
}

BOOL SetCommState(HANDLE handle, DCB* dcb) {
  state().written_line = *dcb;
  return record("SetCommState", handle_text(handle));
}

BOOL SetupComm(HANDLE handle, DWORD in_queue, DWORD out_queue) {
  return record("SetupComm", handle_text(handle) + ", " + std::to_string(in_queue) + ", " + std::to_string(out_queue));
}

BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
  const BOOL ok = record("GetCommTimeouts", handle_text(handle));
  if (ok) {
    *timeouts = state().driver_timeouts;
  }
  return ok;
}

BOOL SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
  state().written_timeouts = *timeouts;
  return record("SetCommTimeouts", handle_text(handle));
}

BOOL PurgeComm(HANDLE handle, DWORD flags) { return record("PurgeComm", handle_text(handle) + ", " + hex(flags)); }

BOOL WriteFile(HANDLE handle, LPCVOID, DWORD count, LPDWORD written, OVERLAPPED* overlapped) {
  const BOOL ok = record("WriteFile", handle_text(handle) + ", " + std::to_string(count) + ", " +
                                          (overlapped == nullptr ? "sync" : "overlapped"));
  *written = ok ? std::min(count, state().write_limit) : 0;
  return ok;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, OVERLAPPED* overlapped) {
  const BOOL ok = record("ReadFile", handle_text(handle) + ", " + std::to_string(count) + ", " +
                                         (overlapped == nullptr ? "sync" : "overlapped"));
  auto& input = state().input;
  const std::size_t n = ok ? std::min<std::size_t>(count, input.size()) : 0;
  std::memcpy(buffer, input.data(), n);
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  *read = static_cast<DWORD>(n);
  return ok;
}

BOOL ClearCommError(HANDLE handle, LPDWORD errors, COMSTAT* status) {
  const BOOL ok = record("ClearCommError", handle_text(handle));
  if (ok) {
    *errors = 0;
    status->cbInQue = static_cast<DWORD>(state().input.size());
  }
  return ok;
}
