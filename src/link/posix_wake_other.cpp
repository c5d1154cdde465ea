// SPDX-License-Identifier: MIT
// The wake-up descriptor where there is no eventfd: a self-pipe, non-blocking
// at both ends; a byte in it is an interrupt not used up yet.
#include "link/posix_wake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tavex::link::posix {

namespace {

bool set_flags(int fd) noexcept {
  const int status = fcntl(fd, F_GETFL);
  return status >= 0 && fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

bool WakeUp::make() noexcept {
  if (read_fd_ >= 0) {
    return true;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    return false;
  }
  if (!set_flags(fds[0]) || !set_flags(fds[1])) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = error;
    return false;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  return true;
}

void WakeUp::end() noexcept {
  if (read_fd_ >= 0) {
    ::close(read_fd_);
    ::close(write_fd_);
  }
  read_fd_ = write_fd_ = -1;
}

void WakeUp::signal() const noexcept {
  if (write_fd_ < 0) {
    return;
  }
  const int saved = errno;
  const unsigned char byte = 1;
  ssize_t n;
  do {
    n = ::write(write_fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // EAGAIN: the pipe is full of interrupts not used up yet; one more adds
  // nothing.
  errno = saved;
}

bool WakeUp::take() const noexcept {
  bool taken = false;
  unsigned char bytes[64];
  for (;;) {
    const ssize_t n = ::read(read_fd_, bytes, sizeof bytes);
    if (n > 0) {
      taken = true;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return taken;
  }
}

}  // namespace tavex::link::posix
