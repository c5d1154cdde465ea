// SPDX-License-Identifier: MIT
// The network link's sockets on Windows: Winsock, the socket non-blocking
// under WSAEventSelect, so that every wait is one WaitForMultipleObjects on
// the socket's event and, when a wait may be interrupted, the interrupt
// event (auto reset, so that one wait uses it up).
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h comes first: windows.h alone brings the old winsock.h.
#include <windows.h>

#include <chrono>

#include "link/deadline.h"
#include "link/network_socket.h"

namespace tavex::link::net {

const Errors errors = {ERROR_INVALID_HANDLE, ERROR_TIMEOUT,           WSAECONNRESET, WSAEDESTADDRREQ,
                       WSAHOST_NOT_FOUND,    ERROR_INVALID_PARAMETER, WSAEINTR};

namespace {

using std::chrono::milliseconds;

SOCKET socket_of(const Handles& handles) noexcept { return static_cast<SOCKET>(handles.socket); }
HANDLE interrupt_event(const Handles& handles) noexcept { return reinterpret_cast<HANDLE>(handles.wake[0]); }
WSAEVENT socket_event(const Handles& handles) noexcept { return reinterpret_cast<WSAEVENT>(handles.wake[1]); }

constexpr long watched_events = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;

DWORD wait_time(const Deadline& deadline, int timeout_ms) noexcept {
  return timeout_ms < 0 ? INFINITE : static_cast<DWORD>(deadline.remaining().count());
}

// Takes the socket's events that came into the held ones; the socket's
// event is reset. A closed connection stays held: Winsock reports it once.
void take_events(Handles& handles) noexcept {
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(socket_of(handles), socket_event(handles), &events) == 0) {
    handles.held_events |= events.lNetworkEvents;
  }
}

// Sleeps until the connect on the socket ends, the deadline or an interrupt.
int finish_connect(Handles& handles, const Deadline& deadline) noexcept {
  for (;;) {
    const HANDLE waited[2] = {interrupt_event(handles), socket_event(handles)};
    const DWORD rc = WaitForMultipleObjects(2, waited, FALSE, wait_time(deadline, 0));
    if (rc == WAIT_OBJECT_0) {
      return errors.interrupted;
    }
    if (rc == WAIT_TIMEOUT) {
      return WSAETIMEDOUT;
    }
    if (rc != WAIT_OBJECT_0 + 1) {
      return static_cast<int>(GetLastError());
    }
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(socket_of(handles), socket_event(handles), &events) != 0) {
      return WSAGetLastError();
    }
    handles.held_events |= events.lNetworkEvents & ~FD_CONNECT;
    if ((events.lNetworkEvents & FD_CONNECT) != 0) {
      return events.iErrorCode[FD_CONNECT_BIT];
    }
  }
}

int connect_one(Handles& handles, const addrinfo& address, const Deadline& deadline) noexcept {
  const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) {
    return WSAGetLastError();
  }
  handles.socket = static_cast<std::intptr_t>(s);
  handles.held_events = 0;
  int error = 0;
  if (WSAEventSelect(s, socket_event(handles), watched_events) != 0) {
    error = WSAGetLastError();
  } else if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    error = WSAGetLastError() == WSAEWOULDBLOCK ? finish_connect(handles, deadline) : WSAGetLastError();
  }
  if (error != 0) {
    close_socket(handles);
    return error;
  }
  // Frames are small and every one waits for its reply: none is held back.
  const BOOL on = TRUE;
  (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return 0;
}

// A byte waiting, or the connection gone: a receive will tell.
bool readable(Handles& handles) noexcept {
  u_long waiting = 0;
  if ((handles.held_events & FD_CLOSE) != 0 ||
      (ioctlsocket(socket_of(handles), FIONREAD, &waiting) == 0 && waiting > 0)) {
    return true;
  }
  handles.held_events &= ~FD_READ;
  return false;
}

bool ready_for(Handles& handles, bool for_write) noexcept {
  if (!for_write) {
    return readable(handles);
  }
  if ((handles.held_events & (FD_WRITE | FD_CLOSE)) != 0) {
    handles.held_events &= ~FD_WRITE;
    return true;
  }
  return false;
}

}  // namespace

int start(Handles& handles) noexcept {
  if (handles.started) {
    // An interrupt left from the connection before is not this connect's.
    ResetEvent(interrupt_event(handles));
    return 0;
  }
  WSADATA data{};
  if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
    return error;
  }
  const HANDLE interrupt = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const WSAEVENT readiness = WSACreateEvent();
  if (interrupt == nullptr || readiness == WSA_INVALID_EVENT) {
    const int error = static_cast<int>(GetLastError());
    if (interrupt != nullptr) CloseHandle(interrupt);
    if (readiness != WSA_INVALID_EVENT) WSACloseEvent(readiness);
    WSACleanup();
    return error;
  }
  handles.wake[0] = reinterpret_cast<std::intptr_t>(interrupt);
  handles.wake[1] = reinterpret_cast<std::intptr_t>(readiness);
  handles.started = true;
  return 0;
}

void finish(Handles& handles) noexcept {
  if (!handles.started) {
    return;
  }
  CloseHandle(interrupt_event(handles));
  WSACloseEvent(socket_event(handles));
  handles.wake[0] = handles.wake[1] = -1;
  handles.started = false;
  WSACleanup();
}

int connect(Handles& handles, const char* host, const char* port, milliseconds limit) noexcept {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int code = getaddrinfo(host, port, &hints, &found); code != 0) {
    return code == WSANO_DATA || code == WSATRY_AGAIN || code == WSAHOST_NOT_FOUND ? errors.name_not_found : code;
  }
  const Deadline deadline(limit);
  int error = errors.name_not_found;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    error = connect_one(handles, *address, deadline);
    if (error == 0 || error == errors.interrupted || deadline.expired()) {
      break;
    }
  }
  freeaddrinfo(found);
  return error;
}

void close_socket(Handles& handles) noexcept {
  if (handles.socket != -1) {
    closesocket(socket_of(handles));
    handles.socket = -1;
  }
  if (handles.started) {
    WSAResetEvent(socket_event(handles));
  }
  handles.held_events = 0;
}

long receive_some(Handles& handles, std::uint8_t* buffer, std::size_t room, int& error) noexcept {
  const int size = room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(room);
  const int n = ::recv(socket_of(handles), reinterpret_cast<char*>(buffer), size, 0);
  if (n >= 0) {
    return n;
  }
  const int cause = WSAGetLastError();
  error = cause == WSAEWOULDBLOCK ? 0 : cause;
  return -1;
}

long send_some(Handles& handles, const std::uint8_t* bytes, std::size_t count, int& error) noexcept {
  const int size = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count);
  const int n = ::send(socket_of(handles), reinterpret_cast<const char*>(bytes), size, 0);
  if (n >= 0) {
    return n;
  }
  const int cause = WSAGetLastError();
  error = cause == WSAEWOULDBLOCK ? 0 : cause;
  return -1;
}

// The interrupt is looked at first, so that it wins over readiness that came
// at the same time; readiness already taken is looked at before sleeping,
// since the socket's event reports each change once.
Ready wait(Handles& handles, bool for_write, int timeout_ms, bool interruptible, int& error) noexcept {
  if (interruptible && WaitForSingleObject(interrupt_event(handles), 0) == WAIT_OBJECT_0) {
    return Ready::interrupted;
  }
  const Deadline deadline(milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
  for (;;) {
    if (ready_for(handles, for_write)) {
      return Ready::ready;
    }
    const HANDLE waited[2] = {socket_event(handles), interrupt_event(handles)};
    const DWORD rc = WaitForMultipleObjects(interruptible ? 2 : 1, waited, FALSE, wait_time(deadline, timeout_ms));
    if (rc == WAIT_OBJECT_0 + 1) {
      return Ready::interrupted;
    }
    if (rc == WAIT_TIMEOUT) {
      return Ready::timed_out;
    }
    if (rc != WAIT_OBJECT_0) {
      error = static_cast<int>(GetLastError());
      return Ready::failed;
    }
    take_events(handles);
  }
}

void signal(const Handles& handles) noexcept {
  if (handles.started) {
    SetEvent(interrupt_event(handles));
  }
}

}  // namespace tavex::link::net
