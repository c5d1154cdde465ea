// SPDX-License-Identifier: MIT
// The TCP link on Winsock: sockets made non-blocking by WSAEventSelect, whose
// event objects, with one that wake() sets, the device's thread waits on.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "tcp_link.h"

namespace tavex::emulator {

namespace {

constexpr int listen_backlog = 4;
// The longest single wait: under load, Wine can miss a socket's event and
// sleep on, and a wait repeated sees it (the caller looks again anyway).
constexpr DWORD wait_slice_ms = 100;

std::string system_words(int error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() &&
         (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  return (words.empty() ? "Winsock error" : words) + " (" + std::to_string(error) + ")";
}

std::string address_text(const sockaddr_storage& address, int length, unsigned* port = nullptr) {
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  if (port != nullptr) {
    *port = static_cast<unsigned>(std::stoul(service));
  }
  return std::string(host) + " port " + service;
}

// Whether a connection's client has closed it, with nothing left unread
// (the sockets are non-blocking, as their events made them).
bool gone_already(SOCKET socket) {
  char byte = 0;
  const int n = ::recv(socket, &byte, 1, MSG_PEEK);
  return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
}

SOCKET listen_at(const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = address.host + ":" + address.port;
  if (const int rc = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); rc != 0) {
    throw std::runtime_error("cannot listen at " + where + ": " + system_words(rc));
  }
  int error = 0;
  SOCKET listener = INVALID_SOCKET;
  for (const addrinfo* a = found; a != nullptr && listener == INVALID_SOCKET; a = a->ai_next) {
    listener = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (listener == INVALID_SOCKET) {
      error = WSAGetLastError();
      continue;
    }
    // No other program may take the same port beside it.
    const BOOL on = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (bind(listener, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || ::listen(listener, listen_backlog) != 0) {
      error = WSAGetLastError();
      closesocket(listener);
      listener = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (listener == INVALID_SOCKET) {
    throw std::runtime_error("cannot listen at " + where + ": " + system_words(error));
  }
  return listener;
}

}  // namespace

struct TcpLink::Sockets {
  bool started = false;  // WSAStartup succeeded
  SOCKET listener = INVALID_SOCKET;
  SOCKET client = INVALID_SOCKET;
  WSAEVENT listener_event = WSA_INVALID_EVENT;
  WSAEVENT client_event = WSA_INVALID_EVENT;
  HANDLE wake_event = nullptr;  // auto-reset: a wake with no wait ends the next one
  bool hung_up = false;
  std::ostream* notes = nullptr;
  std::string client_name;

  ~Sockets() {
    if (client != INVALID_SOCKET) closesocket(client);
    if (listener != INVALID_SOCKET) closesocket(listener);
    if (listener_event != WSA_INVALID_EVENT) WSACloseEvent(listener_event);
    if (client_event != WSA_INVALID_EVENT) WSACloseEvent(client_event);
    if (wake_event != nullptr) CloseHandle(wake_event);
    if (started) WSACleanup();
  }

  void note(const std::string& line) const noexcept {
    if (notes != nullptr) {
      try {
        *notes << ("device: " + line + "\n") << std::flush;
      } catch (...) {
        // A note is not worth stopping the device for.
      }
    }
  }

  void drop_client(const std::string& why) {
    if (client != INVALID_SOCKET) {
      closesocket(client);
      client = INVALID_SOCKET;
      WSAResetEvent(client_event);
      note("client " + client_name + " " + why);
    }
  }

  void accept_waiting() {
    for (;;) {
      sockaddr_storage peer{};
      int length = sizeof peer;
      const SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
      if (accepted == INVALID_SOCKET) {
        return;
      }
      const std::string name = address_text(peer, length);
      if (gone_already(accepted)) {
        // It connected and left while it waited: taking it would refuse the
        // host that comes after it.
        closesocket(accepted);
        continue;
      }
      if (client != INVALID_SOCKET && gone_already(client)) {
        // It left just before this one came, unread yet: this one is the
        // same host connecting again, not a second client.
        drop_client("left");
      }
      if (client != INVALID_SOCKET) {
        closesocket(accepted);
        note("refused client " + name + ": " + client_name + " is connected (one client at a time)");
        continue;
      }
      // The accepted socket would report the listener's events on its event.
      WSAEventSelect(accepted, client_event, FD_READ | FD_WRITE | FD_CLOSE);
      const BOOL on = TRUE;
      setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
      client = accepted;
      client_name = name;
      note("client " + name + " connected");
    }
  }
};

TcpLink::TcpLink(const ListenAddress& address, std::ostream* notes) : sockets_(std::make_unique<Sockets>()) {
  Sockets& s = *sockets_;
  s.notes = notes;
  WSADATA data{};
  if (const int rc = WSAStartup(MAKEWORD(2, 2), &data); rc != 0) {
    throw std::runtime_error("cannot start Winsock: " + system_words(rc));
  }
  s.started = true;
  s.listener_event = WSACreateEvent();
  s.client_event = WSACreateEvent();
  s.wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (s.listener_event == WSA_INVALID_EVENT || s.client_event == WSA_INVALID_EVENT || s.wake_event == nullptr) {
    throw std::runtime_error("cannot make the link's events: " + system_words(static_cast<int>(GetLastError())));
  }
  s.listener = listen_at(address);
  if (WSAEventSelect(s.listener, s.listener_event, FD_ACCEPT) != 0) {
    throw std::runtime_error("cannot watch the listening socket: " + system_words(WSAGetLastError()));
  }
  sockaddr_storage own{};
  int length = sizeof own;
  getsockname(s.listener, reinterpret_cast<sockaddr*>(&own), &length);
  char host[NI_MAXHOST] = {};
  getnameinfo(reinterpret_cast<const sockaddr*>(&own), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  unsigned port = 0;
  address_text(own, length, &port);
  url_ = tcp_url(host, port);
}

TcpLink::~TcpLink() { hang_up(); }

std::size_t TcpLink::read(std::span<std::uint8_t> buffer) noexcept {
  Sockets& s = *sockets_;
  if (s.client == INVALID_SOCKET) {
    return 0;
  }
  const int capacity = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 20));
  const int n = ::recv(s.client, reinterpret_cast<char*>(buffer.data()), capacity, 0);
  if (n > 0) {
    return static_cast<std::size_t>(n);
  }
  const int error = n == 0 ? 0 : WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    return 0;
  }
  s.drop_client(error == 0 ? "left" : "lost: " + system_words(error));
  return 0;
}

std::optional<std::size_t> TcpLink::write(std::span<const std::uint8_t> bytes) noexcept {
  Sockets& s = *sockets_;
  if (s.client == INVALID_SOCKET) {
    return std::nullopt;  // nobody to send to
  }
  const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
  const int n = ::send(s.client, reinterpret_cast<const char*>(bytes.data()), length, 0);
  if (n > 0) {
    return static_cast<std::size_t>(n);
  }
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    return 0;  // the client is not reading; FD_WRITE says when there is room
  }
  s.drop_client("lost: " + system_words(error));
  return std::nullopt;
}

void TcpLink::wait(std::optional<Clock::time_point> until, bool /*for_room*/) noexcept {
  Sockets& s = *sockets_;
  DWORD timeout = wait_slice_ms;
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, wait_slice_ms));
  }
  HANDLE handles[3] = {s.wake_event, s.listener_event, s.client_event};
  const DWORD count = s.client != INVALID_SOCKET ? 3 : (s.listener != INVALID_SOCKET ? 2 : 1);
  WaitForMultipleObjects(count, handles, FALSE, timeout);
  // The client's events (read, room, its leaving) are the loop's to act on:
  // noting them resets the event. A client with something to read is read
  // before another is taken, so that one that closed and connected again at
  // once is not refused as a second client.
  bool client_busy = false;
  if (s.client != INVALID_SOCKET) {
    WSANETWORKEVENTS happened{};
    if (WSAEnumNetworkEvents(s.client, s.client_event, &happened) == 0) {
      client_busy = (happened.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
    }
  }
  if (s.listener != INVALID_SOCKET && !client_busy) {
    WSANETWORKEVENTS happened{};
    if (WSAEnumNetworkEvents(s.listener, s.listener_event, &happened) == 0 &&
        (happened.lNetworkEvents & FD_ACCEPT) != 0) {
      s.accept_waiting();
    }
  }
}

void TcpLink::wake() noexcept { SetEvent(sockets_->wake_event); }

void TcpLink::hang_up() noexcept {
  Sockets& s = *sockets_;
  if (!s.hung_up) {
    s.hung_up = true;
    // The listener first: a client that sees its connection end finds no
    // device to connect to again.
    if (s.listener != INVALID_SOCKET) {
      closesocket(s.listener);
      s.listener = INVALID_SOCKET;
    }
    s.drop_client("disconnected: the device stopped");
  }
}

}  // namespace tavex::emulator
