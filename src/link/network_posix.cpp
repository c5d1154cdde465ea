// SPDX-License-Identifier: MIT
// The network link's sockets on POSIX: a non-blocking TCP socket, every wait
// one poll() on it and, when a wait may be interrupted, on the wake-up
// descriptor of posix_wake.h.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "link/deadline.h"
#include "link/network_socket.h"
#include "link/posix_wake.h"

namespace tavex::link::net {

// Carries one TCP connection at a time on a non-blocking descriptor, with poll() doing the
// sleeping. start() must come first, because the connect and every wait read the wake-up's
// descriptor from the handles; connect() then stores the socket that the reads, writes and waits
// use. An error of 0 beside -1 means the call would block, and the caller goes to wait() before it
// tries again. The values here follow the field order of Errors.
const Errors errors = {EBADF, ETIMEDOUT, ECONNRESET, EDESTADDRREQ, ENOENT, EINVAL, EINTR};

namespace {

using std::chrono::milliseconds;

// The wake-up lives in the handles' wake fields.
static_assert(sizeof(posix::WakeUp) <= sizeof(Handles::wake) && alignof(posix::WakeUp) <= alignof(std::intptr_t));

// Valid only once start() has constructed the WakeUp in these fields; launder is needed because
// they are declared as plain integers.
posix::WakeUp& wake_of(Handles& handles) noexcept {
  return *std::launder(reinterpret_cast<posix::WakeUp*>(handles.wake));
}
const posix::WakeUp& wake_of(const Handles& handles) noexcept {
  return *std::launder(reinterpret_cast<const posix::WakeUp*>(handles.wake));
}

int fd_of(const Handles& handles) noexcept { return static_cast<int>(handles.socket); }

// A write to a connection the server closed fails with EPIPE instead of
// raising SIGPIPE, which would end the caller's process.
#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL;
#else
constexpr int send_flags = 0;
#endif

// Covers platforms that have no MSG_NOSIGNAL but can turn the signal off for the whole socket.
void keep_from_sigpipe(int fd) noexcept {
#ifdef SO_NOSIGPIPE
  const int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
  (void)fd;
#endif
}

int resolve_error(int code) noexcept {
  switch (code) {
    case EAI_SYSTEM:
      // errno holds the cause only until another library call changes it, so it is read right
      // after getaddrinfo().
      return errno;
    case EAI_MEMORY:
      return ENOMEM;
    default:
      return errors.name_not_found;  // EAI_NONAME, EAI_AGAIN, EAI_FAIL and the like
  }
}

// Sleeps until the connect on fd ends, the deadline or an interrupt.
int finish_connect(Handles& handles, int fd, const Deadline& deadline) noexcept {
  for (;;) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {wake_of(handles).fd(), POLLIN, 0}};
    const int rc = ::poll(p, 2, static_cast<int>(deadline.remaining().count()));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc < 0) {
      return errno;
    }
    // Looked at before the time-out and the connect's result, so an interrupt wins over both. When
    // take() yields nothing, the loop polls again.
    if ((p[1].revents & POLLIN) != 0 && wake_of(handles).take()) {
      return errors.interrupted;
    }
    if (rc == 0) {
      return ETIMEDOUT;
    }
    // Writable only means that the connect has ended. SO_ERROR tells how: 0 when connected,
    // otherwise the cause, such as ECONNREFUSED.
    if ((p[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return errno;
      }
      return error;
    }
  }
}

int connect_one(Handles& handles, const addrinfo& address, const Deadline& deadline) noexcept {
  const int fd = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (fd < 0) {
    return errno;
  }
  (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  keep_from_sigpipe(fd);
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    // After EINTR the connect goes on in the background, as after EINPROGRESS, so it is waited for
    // and not called again.
    error = errno == EINPROGRESS || errno == EINTR ? finish_connect(handles, fd, deadline) : errno;
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  // Frames are small and every one waits for its reply: none is held back.
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Set only on success: a failed address leaves the handles at -1 and its descriptor already
  // closed.
  handles.socket = fd;
  return 0;
}

}  // namespace

int start(Handles& handles) noexcept {
  if (!handles.started) {
    new (handles.wake) posix::WakeUp();
    // Set before make() is tried, so finish() calls end() even when make() failed.
    handles.started = true;
  }
  if (!wake_of(handles).make()) {
    return errno;
  }
  // An interrupt left from the connection before is not this connect's.
  (void)wake_of(handles).take();
  return 0;
}

void finish(Handles& handles) noexcept {
  if (handles.started) {
    wake_of(handles).end();
    handles.started = false;
  }
}

int connect(Handles& handles, const char* host, const char* port, milliseconds limit) noexcept {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int code = getaddrinfo(host, port, &hints, &found); code != 0) {
    return resolve_error(code);
  }
  // The limit starts after the name lookup and is shared by all addresses: of 3000 ms, a first
  // address that fails after 2900 leaves 100 for the next, and one that uses up the time ends the
  // loop.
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
    ::close(fd_of(handles));
    // Back to -1, so that a second close cannot hit a descriptor number the system has since given
    // to something else.
    handles.socket = -1;
  }
}

long receive_some(Handles& handles, std::uint8_t* buffer, std::size_t room, int& error) noexcept {
  for (;;) {
    // room must not be 0: recv() would then return 0, which callers take for a closed connection.
    // refill() checks for free space first.
    const ssize_t n = ::recv(fd_of(handles), buffer, room, 0);
    if (n >= 0) {
      return static_cast<long>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    error = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    return -1;
  }
}

long send_some(Handles& handles, const std::uint8_t* bytes, std::size_t count, int& error) noexcept {
  for (;;) {
    // May take only part of the bytes; write_all() advances by the count and calls again.
    const ssize_t n = ::send(fd_of(handles), bytes, count, send_flags);
    if (n >= 0) {
      return static_cast<long>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    error = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    return -1;
  }
}

Ready wait(Handles& handles, bool for_write, int timeout_ms, bool interruptible, int& error) noexcept {
  const Deadline deadline(milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
  for (;;) {
    pollfd p[2] = {{fd_of(handles), static_cast<short>(for_write ? POLLOUT : POLLIN), 0},
                   {wake_of(handles).fd(), POLLIN, 0}};
    // Worked out anew on each pass, so signals that break off poll() do not lengthen the wait.
    const int limit = timeout_ms < 0 ? -1 : static_cast<int>(deadline.remaining().count());
    // With a count of 1 the wake-up is not polled, and an interrupt stays pending for the next
    // wait that allows one.
    const int rc = ::poll(p, interruptible ? 2 : 1, limit);
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc < 0) {
      error = errno;
      return Ready::failed;
    }
    if (interruptible && (p[1].revents & POLLIN) != 0 && wake_of(handles).take()) {
      return Ready::interrupted;
    }
    // poll() reports a descriptor that is not open through revents, not as a failure; without this
    // test it would count as ready.
    if ((p[0].revents & POLLNVAL) != 0) {
      error = EBADF;
      return Ready::failed;
    }
    // POLLHUP and POLLERR count as ready too. timed_out can come early, when the wake-up was
    // readable but take() yielded nothing; wait_readable() therefore checks its own deadline
    // before giving up.
    return p[0].revents != 0 ? Ready::ready : Ready::timed_out;
  }
}

void signal(const Handles& handles) noexcept {
  // Before the first start() there is no WakeUp to signal, and the call does nothing.
  if (handles.started) {
    wake_of(handles).signal();
  }
}

}  // namespace tavex::link::net
