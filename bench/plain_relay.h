// SPDX-License-Identifier: MIT
// The floor of a serial proxy: a relay between a device's port and a new
// pseudo-terminal that only forwards bytes (one poll, one read, one write per
// chunk and direction), with nothing decoded and no line settings followed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavex::bench {

class PlainRelay {
 public:
  // Serves device_path on a pty reached through link_path, on a thread.
  PlainRelay(const std::string& device_path, const std::string& link_path) : link_(link_path) {
    device_ = ::open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[PATH_MAX] = {};
    if (device_ < 0 || master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("the plain relay cannot start");
    }
    make_raw(device_);
    make_raw(master_);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    // Its own descriptor of the slave keeps the master from hanging up while
    // the application has the port closed, as the trace's does.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || ::symlink(name, link_.c_str()) != 0) throw std::runtime_error("the plain relay has no link");
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainRelay() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::unlink(link_.c_str());
    for (const int fd : {device_, master_, slave_, stop_[0], stop_[1]}) ::close(fd);
  }
  PlainRelay(const PlainRelay&) = delete;
  PlainRelay& operator=(const PlainRelay&) = delete;

 private:
  static void make_raw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }

  static void forward(int from, int to) {
    std::array<std::uint8_t, 4096> buffer;
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    for (ssize_t at = 0; at < got;) {
      const ssize_t put = ::write(to, buffer.data() + at, static_cast<std::size_t>(got - at));
      if (put > 0) {
        at += put;
        continue;
      }
      pollfd room{to, POLLOUT, 0};
      ::poll(&room, 1, 100);
    }
  }

  void serve() {
    for (;;) {
      std::array<pollfd, 3> fds{{{stop_[0], POLLIN, 0}, {device_, POLLIN, 0}, {master_, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if ((fds[1].revents & POLLIN) != 0) forward(device_, master_);
      if ((fds[2].revents & POLLIN) != 0) forward(master_, device_);
    }
  }

  std::string link_;
  int device_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace tavex::bench
