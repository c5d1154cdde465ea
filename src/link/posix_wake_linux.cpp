// SPDX-License-Identifier: MIT
// The wake-up descriptor on Linux: one eventfd, whose counter holds the
// interrupts not used up yet, where a pipe would take two descriptors.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "link/posix_wake.h"

namespace tavex::link::posix {

bool WakeUp::make() noexcept {
  if (read_fd_ >= 0) {
    return true;
  }
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  read_fd_ = write_fd_ = fd;
  return true;
}

void WakeUp::end() noexcept {
  if (read_fd_ >= 0) {
    ::close(read_fd_);
  }
  read_fd_ = write_fd_ = -1;
}

void WakeUp::signal() const noexcept {
  if (write_fd_ < 0) {
    return;
  }
  const int saved = errno;
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(write_fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN: the counter is full of interrupts not used up yet; one more adds
  // nothing.
  errno = saved;
}

bool WakeUp::take() const noexcept {
  // One read takes the whole count and sets it back to zero; EAGAIN: none.
  std::uint64_t count = 0;
  ssize_t n;
  do {
    n = ::read(read_fd_, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace tavex::link::posix
