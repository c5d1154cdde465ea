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

using tavex::test::fake_kernel32::interrupt_event;
using tavex::test::fake_kernel32::io_event;

std::string handle_text(HANDLE handle) {
  if (handle == port_handle) {
    return "port";
  }
  if (handle == io_event) {
    return "io";
  }
  return handle == interrupt_event ? "interrupt" : "other";
}

// An overlapped read or write: done at once, or pending when the test says so.
BOOL start_io(BOOL ok, OVERLAPPED* overlapped, DWORD transferred) {
  if (overlapped == nullptr || !ok) {
    return ok;
  }
  overlapped->InternalHigh = transferred;
  if (state().io_pending) {
    state().last_error = ERROR_IO_PENDING;
    return FALSE;
  }
  return TRUE;
}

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
  const BOOL ok =
      record("CreateFileA", std::string(name) + ", " + hex(access) + ", " + hex(share) + ", " +
                                (security == nullptr ? "null" : "security") + ", " + hex(disposition) + ", " +
                                hex(flags) + ", " + (template_file == nullptr ? "null" : "template"));
  return ok ? port_handle : reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

BOOL CloseHandle(HANDLE handle) { return record("CloseHandle", handle_text(handle)); }

DWORD GetFileType(HANDLE handle) {
  return record("GetFileType", handle_text(handle)) ? state().file_type : FILE_TYPE_UNKNOWN;
}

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
  const BOOL ok = record("SetCommState", handle_text(handle));
  if (ok) {
    state().driver_line = *dcb;
    if (state().applied_rate != 0) {
      state().driver_line.BaudRate = state().applied_rate;
    }
  }
  return ok;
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
  const BOOL ok =
      record("SetCommTimeouts", handle_text(handle) + ", read " + std::to_string(timeouts->ReadIntervalTimeout) + " " +
                                    std::to_string(timeouts->ReadTotalTimeoutMultiplier) + " " +
                                    std::to_string(timeouts->ReadTotalTimeoutConstant));
  if (ok) {
    state().written_timeouts = *timeouts;
  }
  return ok;
}

BOOL PurgeComm(HANDLE handle, DWORD flags) { return record("PurgeComm", handle_text(handle) + ", " + hex(flags)); }

BOOL WriteFile(HANDLE handle, LPCVOID, DWORD count, LPDWORD written, OVERLAPPED* overlapped) {
  const BOOL ok = record("WriteFile", handle_text(handle) + ", " + std::to_string(count) + ", " +
                                          (overlapped == nullptr ? "sync" : "overlapped"));
  const DWORD n = ok ? std::min(count, state().write_limit) : 0;
  if (written != nullptr) {
    *written = n;
  }
  return start_io(ok, overlapped, n);
}

// Moves queued input into a read's buffer; the count moved.
DWORD take_input(void* buffer, DWORD count) {
  auto& input = state().input;
  const std::size_t n = std::min<std::size_t>(count, input.size());
  if (n > 0) {  // an empty vector's data() may be null
    std::memcpy(buffer, input.data(), n);
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return static_cast<DWORD>(n);
}

// Ends the read that waits for its bytes with what is queued now.
void complete_pending_read() {
  auto& pending = state().pending_read;
  if (pending.overlapped != nullptr) {
    pending.overlapped->InternalHigh = take_input(pending.buffer, pending.count);
    pending = {};
  }
}

bool read_timeouts_off() {
  const COMMTIMEOUTS& t = state().written_timeouts;
  return t.ReadIntervalTimeout == 0 && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, OVERLAPPED* overlapped) {
  const BOOL ok = record("ReadFile", handle_text(handle) + ", " + std::to_string(count) + ", " +
                                         (overlapped == nullptr ? "sync" : "overlapped"));
  if (ok && overlapped != nullptr && read_timeouts_off() && state().input.size() < count) {
    state().pending_read = {static_cast<std::uint8_t*>(buffer), count, overlapped};
    state().last_error = ERROR_IO_PENDING;
    return FALSE;
  }
  auto& arrivals = state().arriving_in_reads;
  if (ok && !arrivals.empty()) {
    auto& input = state().input;
    input.insert(input.end(), arrivals.front().begin(), arrivals.front().end());
    arrivals.erase(arrivals.begin());
  }
  const DWORD n = ok ? take_input(buffer, count) : 0;
  if (read != nullptr) {
    *read = n;
  }
  return start_io(ok, overlapped, n);
}

BOOL ClearCommError(HANDLE handle, LPDWORD errors, COMSTAT* status) {
  const BOOL ok = record("ClearCommError", handle_text(handle));
  if (ok) {
    *errors = 0;
    status->cbInQue = static_cast<DWORD>(state().input.size());
  }
  return ok;
}

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  const BOOL ok = record("CreateEventA", std::string(manual_reset ? "manual" : "auto") +
                                             (initial_state ? ", set" : "") + (name != nullptr ? ", named" : ""));
  if (!ok) {
    return nullptr;
  }
  return manual_reset ? io_event : interrupt_event;
}

BOOL SetEvent(HANDLE event) {
  const BOOL ok = record("SetEvent", handle_text(event));
  if (ok && event == interrupt_event) {
    state().interrupt_set = true;
  }
  return ok;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
  if (!record("WaitForSingleObject", handle_text(handle) + ", " + std::to_string(timeout_ms))) {
    return WAIT_FAILED;
  }
  if (handle == interrupt_event && state().interrupt_set) {
    state().interrupt_set = false;
    return WAIT_OBJECT_0;
  }
  return WAIT_TIMEOUT;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) {
  std::string arguments;
  for (DWORD i = 0; i < count; ++i) {
    arguments += (i > 0 ? " " : "") + handle_text(handles[i]);
  }
  arguments += wait_all ? ", all, " : ", any, ";
  arguments += timeout_ms == INFINITE ? "INFINITE" : std::to_string(timeout_ms);
  if (!record("WaitForMultipleObjects", arguments)) {
    return WAIT_FAILED;
  }
  auto& results = state().wait_results;
  if (results.empty()) {
    return WAIT_TIMEOUT;
  }
  const DWORD result = results.front();
  results.erase(results.begin());
  if (result < count && handles[result] == io_event) {
    auto& input = state().input;
    input.insert(input.end(), state().arriving.begin(), state().arriving.end());
    state().arriving.clear();
    complete_pending_read();
  }
  if (result < count && handles[result] == interrupt_event) {
    state().interrupt_set = false;
  }
  return result;
}

BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, LPDWORD transferred, BOOL wait) {
  const BOOL ok = record("GetOverlappedResult", handle_text(handle) + (wait ? ", wait" : ", no wait"));
  *transferred = ok ? static_cast<DWORD>(overlapped->InternalHigh) : 0;
  return ok;
}

// Bytes still arriving land in the read as it is cancelled.
BOOL CancelIoEx(HANDLE handle, OVERLAPPED*) {
  auto& input = state().input;
  input.insert(input.end(), state().arriving.begin(), state().arriving.end());
  state().arriving.clear();
  complete_pending_read();
  return record("CancelIoEx", handle_text(handle));
}
