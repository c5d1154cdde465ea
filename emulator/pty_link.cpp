// SPDX-License-Identifier: MIT
#include "pty_link.h"
#include "posix/poll_until.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tavex::emulator {

PtyLink::PtyLink() {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make the wake-up pipe: ") + std::strerror(errno));
  }
  wake_read_ = pipe_ends[0];
  wake_write_ = pipe_ends[1];
}

PtyLink::~PtyLink() {
  hang_up();
  ::close(wake_read_);
  ::close(wake_write_);
}

std::size_t PtyLink::read(std::span<std::uint8_t> buffer) noexcept {
  for (;;) {
    const ssize_t n = ::read(pty_.master(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

std::optional<std::size_t> PtyLink::write(std::span<const std::uint8_t> bytes) noexcept {
  for (;;) {
    const ssize_t written = ::write(pty_.master(), bytes.data(), bytes.size());
    if (written > 0) {
      return static_cast<std::size_t>(written);
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;  // the slave's input queue is full
    }
    return std::nullopt;
  }
}

void PtyLink::wait(std::optional<Clock::time_point> until, bool for_room) noexcept {
  pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {wake_read_, POLLIN, 0}};
  if (for_room) {
    fds[0].events |= POLLOUT;
  }
  const int ready = poll_until(fds, 2, until);
  if (ready <= 0) {
    return;
  }
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint8_t drain[64];
    while (::read(wake_read_, drain, sizeof drain) > 0) {
    }
  }
  if ((fds[0].revents & POLLIN) == 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
    // Only while no slave descriptor is open, which the pair's own prevents;
    // a pause keeps the loop from spinning should it happen all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PtyLink::wake() noexcept {
  const std::uint8_t byte = 1;
  (void)!::write(wake_write_, &byte, 1);
}

void PtyLink::hang_up() noexcept { pty_.hang_up(); }

}  // namespace tavex::emulator
