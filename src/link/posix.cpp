// SPDX-License-Identifier: MIT
// The transport on POSIX terminals: USB-serial adapters, on-board UARTs and
// pseudo-terminals. The descriptor is non-blocking; every wait sleeps in poll()
// until a deadline on the monotonic clock.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>

#include "link/deadline.h"
#include "link/posix_pending.h"
#include "link/posix_speed.h"
#include "link/posix_wake.h"
#include "link/receive_loop.h"
#include "link/serial.h"
#include "link/transport.h"

namespace tavex::link {

// The platform's record: the open descriptor, the settings applied to it,
// the wake-up descriptor of its waits, and the counts of the last write and
// read; the rate, the answer's end, the error number and the bytes held for
// the next receive are the shared state's.
struct SerialPort {
  explicit SerialPort(LinkState& shared) noexcept : link(shared) {}

  LinkState& link;
  int fd = -1;
  posix::WakeUp wake_up;
  termios settings{};
  // A send that failed may have left part of its frame in the output queue;
  // only then is there output to discard before the next frame.
  bool output_unsent = false;
  // The last operation was a send that wrote its frame: its reply cannot have
  // come before it, so the receive after it waits first instead of trying a
  // read that would find nothing.
  bool frame_just_sent = false;
  std::uint32_t bytes_written = 0;
  std::uint32_t bytes_read = 0;
};

static_assert(sizeof(SerialPort) <= serial_port_bytes && alignof(SerialPort) <= alignof(SerialSpace));

namespace {

using std::chrono::milliseconds;

int open_device(const char* name) noexcept {
  int fd;
  do {
    // O_NOCTTY: the port never becomes our controlling terminal. O_NONBLOCK:
    // the open does not wait for carrier, and no read or write blocks outside
    // the poll() waits below.
    fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Exclusive use: an advisory lock that every opener through this library
// honours (root included), then TIOCEXCL so that other programs' opens fail
// too. The lock is taken first so that a port in use is never touched. A
// lock held elsewhere reads as EBUSY, as TIOCEXCL makes another open fail.
bool take_exclusive_use(int fd) noexcept {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      errno = EBUSY;
    }
    return false;
  }
  // Not every device is a terminal; the configuration below tells.
  (void)ioctl(fd, TIOCEXCL);
  return true;
}

bool configure(SerialPort& port, int fd, int baud) noexcept {
  if (tcgetattr(fd, &port.settings) != 0) {
    return false;
  }
  if (baud <= 0) {
    errno = EINVAL;
    return false;
  }
  termios& t = port.settings;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // One byte satisfies a read, so that a read of 0 means end of file (the line
  // hung up) and an empty queue reads as EAGAIN.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  const speed_t speed = posix::standard_speed(baud);
  if (speed != B0 && (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)) {
    return false;
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    return false;
  }
  if (speed == B0 && !posix::set_custom_speed(fd, baud)) {
    return false;
  }
  // Some drivers take a rate they cannot make and keep the one they had: only
  // the rate read back counts, and one not applied is refused as EINVAL.
  if (!posix::rate_applied(posix::applied_rate(fd), baud)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// Waits until fd is ready for events or the time runs out. Returns the poll
// revents, 0 at the time-out, -1 on an error other than EINTR.
int wait_for(const SerialPort& port, short events, milliseconds timeout) noexcept {
  pollfd p{port.fd, events, 0};
  const int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (rc < 0) {
    return errno == EINTR ? 0 : -1;
  }
  return rc == 0 ? 0 : p.revents;
}

constexpr short failure_events = POLLERR | POLLHUP | POLLNVAL;

// Records why an operation failed and returns the failure.
bool failed(SerialPort& port, int error) noexcept { return port.link.failed(error); }

// The error number for poll events that end an operation.
int error_of_events(int events) noexcept { return events < 0 ? errno : EIO; }

}  // namespace

SerialPort& make_serial_port(SerialSpace& space, LinkState& link) noexcept {
  return *new (space.bytes) SerialPort(link);
}

void end_serial_port(SerialPort& port) noexcept {
  port.wake_up.end();
  port.~SerialPort();
}

bool open(SerialPort& port, const char* name, int baud) noexcept {
  if (name == nullptr) {
    return failed(port, EINVAL);
  }
  // The wake-up descriptor is made with the first open and kept until the
  // record ends, so that an interrupt never meets one being replaced.
  if (!port.wake_up.make()) {
    return failed(port, errno);
  }
  const int fd = open_device(name);
  if (fd < 0) {
    return failed(port, errno);
  }
  // A regular file, a FIFO or /dev/null would take the frames as data (and a
  // FIFO hand them back as replies): anything that is not a terminal is
  // closed at once, as if it had not opened.
  if (isatty(fd) == 0) {
    ::close(fd);
    return failed(port, ENOTTY);
  }
  if (!take_exclusive_use(fd)) {
    const int error = errno;
    ::close(fd);
    return failed(port, error);
  }
  port.fd = fd;
  return configure(port, fd, baud) || failed(port, errno);
}

void close(SerialPort& port) noexcept {
  if (port.fd < 0) {
    return;
  }
  // TIOCEXCL stays on the terminal while anyone else holds it open, so it is
  // released explicitly for the next opener.
  (void)ioctl(port.fd, TIOCNXCL);
  ::close(port.fd);
  port.fd = -1;
  port.settings = termios{};
  port.output_unsent = false;
  port.frame_just_sent = false;
  port.bytes_written = port.bytes_read = 0;
}

bool is_open(const SerialPort& port) noexcept { return port.fd >= 0; }

bool send(SerialPort& port, const std::uint8_t* frame, std::size_t length) noexcept {
  port.bytes_written = 0;
  if (port.fd < 0) {
    return failed(port, EBADF);
  }
  // A write returns once the bytes are queued for the line, before they are on
  // it: flushing the output queue then would cut off the previous frame (on a
  // pty, the bytes the device has not read yet). So only the rest of a frame
  // whose send failed is discarded; unread input always is.
  if (port.output_unsent) {
    (void)tcflush(port.fd, TCOFLUSH);
  }
  (void)tcflush(port.fd, TCIFLUSH);
  port.link.received.clear();
  port.output_unsent = true;
  const Deadline deadline(milliseconds(write_total_constant_ms + write_total_per_byte_ms * length));
  std::size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(port.fd, frame + written, length - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      port.bytes_written = static_cast<std::uint32_t>(written);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return failed(port, errno);
    }
    const milliseconds left = deadline.remaining();
    if (left == milliseconds::zero()) {
      return failed(port, ETIMEDOUT);
    }
    const int events = wait_for(port, POLLOUT, left);
    if (events < 0 || (events & failure_events) != 0) {
      return failed(port, error_of_events(events));
    }
  }
  port.output_unsent = false;
  port.frame_just_sent = true;
  return true;
}

namespace {

// The serial port's steps of the receive loop (receive_loop.h).
struct SerialReceive {
  SerialPort& port;

  // One read of as much as is waiting, up to the buffer's size, into the
  // receive buffer (empty whenever this is called).
  Refill refill() noexcept {
    ssize_t n;
    do {
      n = ::read(port.fd, port.link.received.free_space(), port.link.received.free_bytes());
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      port.link.received.filled(static_cast<std::size_t>(n));
      return Refill::got;
    }
    if (n == 0) {
      failed(port, EIO);  // end of file: the line hung up
      return Refill::ended;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      failed(port, errno);
      return Refill::ended;
    }
    return Refill::nothing;
  }

  bool wait(milliseconds left) noexcept {
    const int events = wait_for(port, POLLIN, left);
    if (events < 0 || ((events & failure_events) != 0 && (events & POLLIN) == 0)) {
      return failed(port, error_of_events(events));
    }
    return true;
  }

  bool timed_out() noexcept { return failed(port, ETIMEDOUT); }
  void progress(std::size_t got) noexcept { port.bytes_read = static_cast<std::uint32_t>(got); }
};

}  // namespace

bool receive(SerialPort& port, std::uint8_t* buffer, std::size_t count) noexcept {
  port.bytes_read = 0;
  const bool read_first = !port.frame_just_sent;
  port.frame_just_sent = false;
  if (count == 0) {
    return true;
  }
  if (port.fd < 0) {
    return failed(port, EBADF);
  }
  SerialReceive steps{port};
  return receive_through(port.link, steps, buffer, count, read_first);
}

// Buffered bytes count as waiting, but the driver is asked all the same, so
// that a line that hung up is reported even while bytes are buffered.
long pending(SerialPort& port) noexcept {
  port.frame_just_sent = false;
  if (port.fd < 0) {
    failed(port, EBADF);
    return -1;
  }
  const long waiting = posix::driver_pending(port.fd);
  if (waiting < 0) {
    failed(port, errno);
    return -1;
  }
  return waiting + static_cast<long>(port.link.received.size());
}

Wait wait_readable(SerialPort& port, int timeout_ms) noexcept {
  port.frame_just_sent = false;
  if (port.fd < 0) {
    failed(port, EBADF);
    return Wait::failed;
  }
  // Without a limit the deadline is never looked at; with one, a wait that a
  // signal cuts short goes on for the time that is left.
  const Deadline deadline(milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
  // Bytes in the receive buffer are waiting already: the poll only looks for
  // an interrupt and a hang-up then.
  const bool buffered = port.link.received.size() > 0;
  for (;;) {
    pollfd p[2] = {{port.fd, POLLIN, 0}, {port.wake_up.fd(), POLLIN, 0}};
    const int limit = buffered ? 0 : timeout_ms < 0 ? -1 : static_cast<int>(deadline.remaining().count());
    const int rc = ::poll(p, 2, limit);
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc < 0) {
      failed(port, errno);
      return Wait::failed;
    }
    // An interrupt wins over an answer that came at the same time: the caller
    // asked to stop.
    if ((p[1].revents & POLLIN) != 0 && port.wake_up.take()) {
      return Wait::interrupted;
    }
    // A hung-up terminal also reads as POLLIN; the line is gone all the same.
    if ((p[0].revents & failure_events) != 0) {
      failed(port, EIO);
      return Wait::failed;
    }
    if (buffered || (p[0].revents & POLLIN) != 0) {
      return Wait::ready;
    }
    if (rc == 0) {
      return Wait::timed_out;
    }
  }
}

void interrupt(SerialPort& port) noexcept { port.wake_up.signal(); }

}  // namespace tavex::link
