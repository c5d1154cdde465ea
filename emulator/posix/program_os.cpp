// SPDX-License-Identifier: MIT
// The program's POSIX side: SIGINT and SIGTERM through a signalfd, Enter
// read by poll() beside it, and the device on a pty with its symlink,
// registered for `tavex-msr ports` while it runs (device_registry.h).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "device_registry.h"
#include "program_os.h"
#include "virtual_device.h"

namespace tavex::emulator {

namespace {

// A symlink to the port, removed again on exit if it still points there.
class PortLink {
 public:
  PortLink(std::string link, const std::string& target) : link_(std::move(link)), target_(target) {
    struct stat existing {};
    if (lstat(link_.c_str(), &existing) == 0) {
      // A symlink left by an earlier run is replaced; anything else is not ours.
      if (!S_ISLNK(existing.st_mode)) {
        throw std::runtime_error("--link " + link_ + ": exists and is not a symlink");
      }
      if (unlink(link_.c_str()) != 0) {
        throw std::runtime_error("--link " + link_ + ": cannot replace it: " + std::strerror(errno));
      }
    }
    if (symlink(target_.c_str(), link_.c_str()) != 0) {
      throw std::runtime_error("--link " + link_ + ": cannot create it: " + std::strerror(errno));
    }
  }
  ~PortLink() {
    char points_to[4096];
    const ssize_t n = readlink(link_.c_str(), points_to, sizeof points_to - 1);
    if (n > 0 && std::string(points_to, static_cast<std::size_t>(n)) == target_) {
      unlink(link_.c_str());
    }
  }
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

 private:
  std::string link_;
  std::string target_;
};

}  // namespace

std::string default_listen_address() { return {}; }

struct StopRequests::State {
  int signals = -1;
};

// Blocks SIGINT and SIGTERM and reads them from a signalfd, so that they
// reach this thread's wait only.
StopRequests::StopRequests() : state_(std::make_unique<State>()) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  state_->signals = signalfd(-1, &signals, SFD_CLOEXEC);
  if (state_->signals < 0) {
    throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  }
}

StopRequests::~StopRequests() { ::close(state_->signals); }

void StopRequests::wait(ServedDevice& device, bool swipe_on_enter) {
  pollfd fds[2] = {{state_->signals, POLLIN, 0}, {swipe_on_enter ? STDIN_FILENO : -1, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if ((fds[0].revents & POLLIN) != 0) {
      return;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        fds[1].fd = -1;  // standard input closed: swipes by Enter end
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
          device.swipe();
        }
      }
    }
  }
}

namespace {

// The device's entry for `tavex-msr ports`. A device that cannot be
// registered still serves: it is only not listed, and says why.
void register_device(std::optional<common::DeviceRegistration>& registration, const VirtualDevice& device,
                     const std::string& link) {
  std::string listed_link;
  if (!link.empty()) {
    std::error_code error;
    listed_link = std::filesystem::absolute(link, error).string();
  }
  try {
    registration.emplace("tavex-msr-emulator", device.port_path(), listed_link);
  } catch (const std::exception& e) {
    std::cerr << "tavex-msr-emulator: tavex-msr ports will not list this device: " << e.what() << "\n";
  }
}

}  // namespace

struct PtyService::Parts {
  VirtualDevice device;
  std::optional<PortLink> port_link;
  std::optional<common::DeviceRegistration> registration;
  explicit Parts(const Options& options) : device(options) {}
};

PtyService::PtyService(const Options& options, const std::string& link) : parts_(std::make_unique<Parts>(options)) {
  if (!link.empty()) {
    parts_->port_link.emplace(link, parts_->device.port_path());
  }
  register_device(parts_->registration, parts_->device, link);
}

PtyService::~PtyService() = default;

ServedDevice& PtyService::device() noexcept { return parts_->device; }

const std::string& PtyService::port_path() const noexcept { return parts_->device.port_path(); }

}  // namespace tavex::emulator
