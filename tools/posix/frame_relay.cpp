// SPDX-License-Identifier: MIT
#include "frame_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "hex_bytes.h"
#include "pty_pair.h"
#include "port_diagnosis.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A reply's bytes may arrive in several reads (at 9600 bit/s a byte takes
// about 1 ms); they are printed as one line once the line has been quiet this
// long, or as soon as the host sends again.
constexpr int reply_quiet_ms = 20;

struct Rate {
  int baud;
  speed_t speed;
};
constexpr Rate rates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},    {19200, B19200},
                          {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

void print_line(const char* direction, const Bytes& bytes) {
  const std::string line = std::string(direction) + " " + common::hex_pairs(bytes) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// Writes all of bytes to a non-blocking descriptor; false when it fails.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

// Opens and configures the real port; -1 when it cannot.
int open_device(const std::string& path, int baud) {
  speed_t speed = 0;
  for (const Rate& rate : rates) {
    if (rate.baud == baud) speed = rate.speed;
  }
  if (speed == 0) {
    throw ToolError(ExitCode::usage,
                    "--verbose on a real port takes a standard bit rate (1200 to 230400), not " + std::to_string(baud));
  }
  // A failure leaves its cause in errno, as msr_open does (a port locked by
  // another opener as EBUSY), for the words of diagnose_open_failure().
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const auto fail = [fd](int cause) {
    ::close(fd);
    errno = cause;
    return -1;
  };
  termios settings{};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &settings) != 0) return fail(errno);
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
      tcsetattr(fd, TCSANOW, &settings) != 0) {
    return fail(errno);
  }
  tcflush(fd, TCIOFLUSH);
  return fd;
}

}  // namespace

struct FrameRelay::Impl {
  Impl(const std::string& path, int baud);
  ~Impl();
  void forward();

  int device_ = -1;
  int stop_pipe_[2] = {-1, -1};
  common::PtyPair pty_;
  std::thread thread_;
};

FrameRelay::FrameRelay(const std::string& path, int baud) : impl_(std::make_unique<Impl>(path, baud)) {}

FrameRelay::~FrameRelay() = default;

int FrameRelay::open(int baud, msr_device** device) { return msr_open(impl_->pty_.slave_path().c_str(), baud, device); }

FrameRelay::Impl::Impl(const std::string& path, int baud) : device_(open_device(path, baud)) {
  if (device_ < 0) {
    const int cause = failed_open_error();
    throw ToolError(ExitCode::link, "cannot open " + path + ": " + diagnose_open_failure(path, baud, cause));
  }
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(device_);
    throw ToolError(ExitCode::failure, "--verbose: cannot make a pipe");
  }
  thread_ = std::thread([this] { forward(); });
}

FrameRelay::Impl::~Impl() {
  const char stop = 1;
  (void)::write(stop_pipe_[1], &stop, 1);
  thread_.join();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::close(device_);
}

void FrameRelay::Impl::forward() {
  Bytes reply;  // device bytes not yet printed
  std::uint8_t buffer[512];
  for (;;) {
    pollfd fds[3] = {{pty_.master(), POLLIN, 0}, {device_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 3, reply.empty() ? -1 : reply_quiet_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 || (fds[0].revents & POLLIN) != 0 || (fds[2].revents & POLLIN) != 0) {
      if (!reply.empty()) print_line("device<", reply);
      reply.clear();
    }
    if ((fds[2].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
      if (n > 0) {
        print_line("host>", Bytes(buffer, buffer + n));
        if (!write_all(device_, buffer, static_cast<std::size_t>(n))) break;
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(device_, buffer, sizeof buffer);
      if (n > 0) {
        reply.insert(reply.end(), buffer, buffer + n);
        if (!write_all(pty_.master(), buffer, static_cast<std::size_t>(n))) break;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  // The real port is gone (unplugged, hung up): the library sees its line
  // hang up too, as it would on the port itself.
  if (!reply.empty()) print_line("device<", reply);
  std::fputs("device: the port closed; the line is hung up\n", stderr);
  pty_.hang_up();
  pollfd stop{stop_pipe_[0], POLLIN, 0};
  while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace tavex::tool
