// SPDX-License-Identifier: MIT
#include "ports.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tavex::trace {

namespace {

std::string errno_text() { return std::strerror(errno); }

// Where Linux keeps the slaves of pseudo-terminals.
constexpr const char* pseudo_terminal_folder = "/dev/pts/";

std::string link_target(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return {};
  return std::string(target, static_cast<std::size_t>(length));
}

void make_link(const std::string& link_path, const std::string& target) {
  struct stat info {};
  if (::lstat(link_path.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      throw PortError(link_path + " exists and is not a symbolic link; give --link a new path");
    }
    // A link left by an earlier trace leads to a pseudo-terminal, or nowhere
    // once that is gone; any other link (a device's stable name, a file) is
    // someone else's and stays.
    const std::string old_target = link_target(link_path);
    struct stat target_info {};
    const bool dangling = ::stat(link_path.c_str(), &target_info) != 0;
    if (!dangling && old_target.rfind(pseudo_terminal_folder, 0) != 0) {
      throw PortError(link_path + " is a symbolic link to " + old_target +
                      "; give --link a new path (only a link to a pseudo-terminal, or to nothing, is replaced)");
    }
  }
  const std::string temporary = link_path + ".tmp-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) {
    throw PortError("cannot make the link " + link_path + ": " + errno_text());
  }
  if (::rename(temporary.c_str(), link_path.c_str()) != 0) {
    const std::string reason = errno_text();
    ::unlink(temporary.c_str());
    throw PortError("cannot make the link " + link_path + ": " + reason);
  }
}

// Packet mode on the master, after EXTPROC on the slave: from now on each
// change of the slave's settings sends the master a notice.
bool hear_of_setting_changes(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return false;
  t.c_lflag |= EXTPROC;
  int on = 1;
  return tcsetattr(master, TCSANOW, &t) == 0 && ::ioctl(master, TIOCPKT, &on) == 0;
}

}  // namespace

DevicePort::DevicePort(const std::string& path, const LineSettings& settings) {
  do {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw PortError("cannot open " + path + ": " + errno_text());
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw PortError(path + " is in use by another program");
  }
  (void)::ioctl(fd_, TIOCEXCL);
  if (const std::string problem = make_raw(fd_, settings); !problem.empty()) {
    ::close(fd_);
    fd_ = -1;
    throw PortError("cannot set up " + path + ": " + problem);
  }
}

DevicePort::~DevicePort() {
  if (fd_ < 0) return;
  // Exclusive use stays on a terminal that someone else still holds open
  // (a virtual device's pty); it is given back for the next opener.
  (void)::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

ApplicationPort::ApplicationPort(const std::string& link_path, const LineSettings& settings) : link_path_(link_path) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw PortError("cannot create a pseudo-terminal: " + errno_text());
  char name[PATH_MAX] = {};
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0 ||
      ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
    const std::string reason = errno_text();
    close_all();
    throw PortError("cannot set up a pseudo-terminal: " + reason);
  }
  slave_path_ = name;
  // The master's terminal settings are its slave's: the application starts
  // on a raw line at the device's settings.
  if (const std::string problem = make_raw(master_, settings); !problem.empty()) {
    close_all();
    throw PortError("cannot set up a pseudo-terminal: " + problem);
  }
  if (!hear_of_setting_changes(master_)) {
    const std::string reason = errno_text();
    close_all();
    throw PortError("cannot set up a pseudo-terminal: its packet mode: " + reason);
  }
  // The watch starts after the port's own open, so that only the
  // application's opens and closes count.
  slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (slave_ < 0 || events_ < 0 ||
      ::inotify_add_watch(events_, slave_path_.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    const std::string reason = errno_text();
    close_all();
    throw PortError("cannot watch the pseudo-terminal " + slave_path_ + ": " + reason);
  }
  try {
    make_link(link_path_, slave_path_);
  } catch (...) {
    close_all();
    throw;
  }
}

ApplicationPort::~ApplicationPort() {
  if (link_target(link_path_) == slave_path_) ::unlink(link_path_.c_str());
  close_all();
}

void ApplicationPort::close_all() noexcept {
  for (int* fd : {&events_, &slave_, &master_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

ApplicationPort::Input ApplicationPort::read(std::uint8_t* bytes, std::size_t capacity) noexcept {
  Input input;
  // In packet mode each read begins with a byte of its own: TIOCPKT_DATA
  // before the application's bytes, else the notices, alone. A notice comes
  // just before what the application writes next (it set its line, or
  // discarded its unread input as it does before each command), which is
  // most often there by the time the notice is read: one more read takes it
  // in the same turn.
  for (int reads = 0; reads < 2; ++reads) {
    std::uint8_t packet = 0;
    iovec parts[2] = {{&packet, 1}, {bytes, capacity}};
    const ssize_t got = ::readv(master_, parts, 2);
    if (got <= 0) break;
    if (packet == TIOCPKT_DATA) {
      input.count = static_cast<std::size_t>(got - 1);
      break;
    }
    if ((packet & TIOCPKT_IOCTL) != 0) input.settings_notice = true;
  }
  return input;
}

ApplicationPort::Changes ApplicationPort::take_open_changes() {
  Changes changes;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(events_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      if ((event.mask & IN_OPEN) != 0 && opens_++ == 0) changes.opened = true;
      if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0 && opens_ > 0 && --opens_ == 0) {
        changes.closed = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
  return changes;
}

void ApplicationPort::released() noexcept {
  (void)::ioctl(slave_, TIOCNXCL);
  (void)::tcflush(slave_, TCIOFLUSH);
}

}  // namespace tavex::trace
