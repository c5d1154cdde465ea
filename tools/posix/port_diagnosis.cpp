// SPDX-License-Identifier: MIT
#include "port_diagnosis.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port_holders.h"

namespace tavex::tool {

namespace {

std::string group_name(gid_t gid) {
  if (const group* entry = getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

std::string user_name(uid_t uid) {
  if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

std::string permission_hint(const struct stat& info) {
  const bool group_may_use = (info.st_mode & S_IRGRP) != 0 && (info.st_mode & S_IWGRP) != 0;
  if (!group_may_use) {
    return "permission denied: only its owner, " + user_name(info.st_uid) +
           ", may open the device; a udev rule that gives it to a group (dialout on Debian) whose member you are "
           "fixes it";
  }
  const std::string group = group_name(info.st_gid);
  return "permission denied: the device belongs to the group \"" + group +
         "\", which this user is not a member of; membership of the group that owns the device fixes it "
         "(dialout on Debian): sudo usermod -aG " + group + " \"$USER\", then log out and back in";
}

std::string in_use_text(const std::string& path) {
  const std::string holders = describe_processes(port_users(path));
  return "in use by another program" + (holders.empty() ? std::string() : " (" + holders + ")") +
         ", which holds it exclusively; close that program and try again";
}

}  // namespace

std::string diagnose_open_failure(const std::string& path, int baud) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return "no such device (is the encoder plugged in? `tavex-msr ports` lists the serial ports of this "
             "machine)";
    }
    if (errno == EACCES) return std::string("permission denied: a folder on the way cannot be searched");
    return std::strerror(errno);
  }
  if (!S_ISCHR(info.st_mode)) return "not a device (a serial port is a character device file)";

  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int cause = errno;
    if (cause == EACCES || cause == EPERM) return permission_hint(info);
    if (cause == EBUSY) return in_use_text(path);
    if (cause == ENXIO || cause == ENODEV || cause == ENOENT) {
      return std::string("no such device: nothing answers behind the device file (") + std::strerror(cause) + ")";
    }
    return std::strerror(cause);
  }

  std::string text;
  termios settings{};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    text = in_use_text(path);
  } else if (tcgetattr(fd, &settings) != 0) {
    text = std::string("not a serial port (") + std::strerror(errno) + ")";
  } else {
    text = "the port opened, but could not be set to " + std::to_string(baud) +
           " baud, 8 data bits, no parity, 1 stop bit (a rate the driver rejects?)";
  }
  close(fd);
  return text;
}

}  // namespace tavex::tool
