// SPDX-License-Identifier: MIT
// The TCP link on POSIX sockets: non-blocking sockets, and ppoll() on the
// listener, the client and a wake-up pipe.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "poll_until.h"
#include "tcp_link.h"

namespace tavex::emulator {

namespace {

// Connections the system completes before the device's thread accepts (or
// refuses) them.
constexpr int listen_backlog = 4;

std::string system_words(int error) { return std::strerror(error); }

// The numeric host and port of a socket's own or its peer's address.
std::string address_text(const sockaddr_storage& address, socklen_t length, unsigned* port = nullptr) {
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

// Whether a connection's client has closed it, with nothing left unread.
bool gone_already(int socket) {
  std::uint8_t byte = 0;
  const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A socket listening at the first of the host's addresses that takes it.
int listen_at(const ListenAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = address.host + ":" + address.port;
  if (const int rc = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); rc != 0) {
    throw std::runtime_error("cannot listen at " + where + ": " + gai_strerror(rc));
  }
  int error = 0;
  int listener = -1;
  for (const addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    listener = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (listener < 0) {
      error = errno;
      continue;
    }
    // A port that a stopped emulator's connections still hold is free again.
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener, a->ai_addr, a->ai_addrlen) != 0 || ::listen(listener, listen_backlog) != 0) {
      error = errno;
      ::close(listener);
      listener = -1;
    }
  }
  freeaddrinfo(found);
  if (listener < 0) {
    throw std::runtime_error("cannot listen at " + where + ": " + system_words(error));
  }
  return listener;
}

}  // namespace

struct TcpLink::Sockets {
  int listener = -1;
  int client = -1;
  int wake_read = -1;
  int wake_write = -1;
  bool hung_up = false;
  std::ostream* notes = nullptr;
  std::string client_name;

  void note(const std::string& line) const noexcept {
    if (notes != nullptr) {
      try {
        *notes << ("device: " + line + "\n") << std::flush;
      } catch (...) {
        // A note is not worth stopping the device for.
      }
    }
  }

  void drop_client(const char* why) {
    if (client >= 0) {
      ::close(client);
      client = -1;
      note("client " + client_name + " " + why);
    }
  }

  // Takes the connections waiting: the first while nobody is connected, and
  // refuses the rest.
  void accept_waiting() {
    for (;;) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int accepted = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (accepted < 0) {
        return;  // none left (or a connection that was reset while waiting)
      }
      const std::string name = address_text(peer, length);
      if (gone_already(accepted)) {
        // It connected and left while it waited: taking it would refuse the
        // host that comes after it.
        ::close(accepted);
        continue;
      }
      if (client >= 0 && gone_already(client)) {
        // It left just before this one came, unread yet: this one is the
        // same host connecting again, not a second client.
        drop_client("left");
      }
      if (client >= 0) {
        ::close(accepted);
        note("refused client " + name + ": " + client_name + " is connected (one client at a time)");
        continue;
      }
      const int on = 1;
      setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      client = accepted;
      client_name = name;
      note("client " + name + " connected");
    }
  }
};

TcpLink::TcpLink(const ListenAddress& address, std::ostream* notes) : sockets_(std::make_unique<Sockets>()) {
  sockets_->notes = notes;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot make the wake-up pipe: " + system_words(errno));
  }
  sockets_->wake_read = pipe_ends[0];
  sockets_->wake_write = pipe_ends[1];
  try {
    sockets_->listener = listen_at(address);
  } catch (...) {
    ::close(sockets_->wake_read);
    ::close(sockets_->wake_write);
    throw;
  }
  sockaddr_storage own{};
  socklen_t length = sizeof own;
  getsockname(sockets_->listener, reinterpret_cast<sockaddr*>(&own), &length);
  char host[NI_MAXHOST] = {};
  getnameinfo(reinterpret_cast<const sockaddr*>(&own), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  unsigned port = 0;
  address_text(own, length, &port);
  url_ = tcp_url(host, port);
}

TcpLink::~TcpLink() {
  hang_up();
  ::close(sockets_->wake_read);
  ::close(sockets_->wake_write);
}

std::size_t TcpLink::read(std::span<std::uint8_t> buffer) noexcept {
  Sockets& s = *sockets_;
  while (s.client >= 0) {
    const ssize_t n = ::recv(s.client, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    }
    s.drop_client(n == 0 ? "left" : ("lost: " + system_words(errno)).c_str());
  }
  return 0;
}

std::optional<std::size_t> TcpLink::write(std::span<const std::uint8_t> bytes) noexcept {
  Sockets& s = *sockets_;
  while (s.client >= 0) {
    const ssize_t n = ::send(s.client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;  // the client is not reading; its window is full
    }
    s.drop_client(("lost: " + system_words(errno)).c_str());
  }
  return std::nullopt;  // nobody to send to
}

void TcpLink::wait(std::optional<Clock::time_point> until, bool for_room) noexcept {
  Sockets& s = *sockets_;
  const short client_events = static_cast<short>(POLLIN | (for_room ? POLLOUT : 0));
  pollfd fds[3] = {{s.wake_read, POLLIN, 0}, {s.listener, POLLIN, 0}, {s.client, client_events, 0}};
  if (poll_until(fds, 3, until) <= 0) {
    return;
  }
  if ((fds[0].revents & POLLIN) != 0) {
    std::uint8_t drain[64];
    while (::read(s.wake_read, drain, sizeof drain) > 0) {
    }
  }
  // A client with something to read (its last bytes, or its leaving) is read
  // first: a host that closed and connected again at once is then taken, not
  // refused as a second client.
  if ((fds[1].revents & POLLIN) != 0 && fds[2].revents == 0) {
    s.accept_waiting();
  }
}

void TcpLink::wake() noexcept {
  const std::uint8_t byte = 1;
  (void)!::write(sockets_->wake_write, &byte, 1);
}

void TcpLink::hang_up() noexcept {
  Sockets& s = *sockets_;
  if (!s.hung_up) {
    s.hung_up = true;
    // The listener first: a client that sees its connection end finds no
    // device to connect to again.
    if (s.listener >= 0) {
      ::close(s.listener);
      s.listener = -1;
    }
    s.drop_client("disconnected: the device stopped");
  }
}

}  // namespace tavex::emulator
