// SPDX-License-Identifier: MIT
#include "port_diagnosis.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "network_port_words.h"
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
         "(dialout on Debian): sudo usermod -aG " +
         group + " \"$USER\", then log out and back in";
}

std::string in_use_text(const std::string& path) {
  const std::string holders = describe_processes(port_users(path));
  return "in use by another program" + (holders.empty() ? std::string() : " (" + holders + ")") +
         ", which holds it exclusively; close that program and try again";
}

std::string rate_refused_text(int baud) {
  return "the port opened, but could not be set to " + std::to_string(baud) +
         " baud, 8 data bits, no parity, 1 stop bit (a rate the driver rejects?)";
}

constexpr const char* not_a_device_text = "not a device (a serial port is a character device file)";

// Permission denied: on what, and what fixes it, from the path's owner and mode.
std::string permission_text(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return errno == EACCES ? "permission denied: a folder on the way cannot be searched"
                           : std::string("permission denied");
  }
  if (!S_ISCHR(info.st_mode)) return not_a_device_text;
  return permission_hint(info);
}

// True when path names something that is no character device (a regular
// file, a FIFO): a serial port is one.
bool is_no_device(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISCHR(info.st_mode);
}

NetworkCause network_cause(int os_error) {
  switch (os_error) {
    case ECONNREFUSED:
      return NetworkCause::refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return NetworkCause::unreachable;
    case ETIMEDOUT:
      return NetworkCause::timed_out;
    case ENOENT:
      return NetworkCause::name_not_found;
    case EDESTADDRREQ:
      return NetworkCause::bad_address;
    case EINVAL:
      return NetworkCause::rate_refused;
    case ECONNRESET:
    case EPIPE:
      return NetworkCause::closed;
    default:
      return NetworkCause::other;
  }
}

}  // namespace

int failed_open_error() { return errno; }

std::string diagnose_open_failure(const std::string& path, int baud, int os_error) {
  if (is_network_port(path)) {
    return network_open_words(path, baud, network_cause(os_error), std::strerror(os_error));
  }
  switch (os_error) {
    case ENOENT:
    case ENOTDIR:
      return "no such device (is the encoder plugged in? `tavex-msr ports` lists the serial ports of this "
             "machine)";
    case EACCES:
    case EPERM:
      return permission_text(path);
    case EBUSY:
      return in_use_text(path);
    case EISDIR:
      return not_a_device_text;
    case ENOTTY:
      if (is_no_device(path)) return not_a_device_text;
      return std::string("not a serial port (") + std::strerror(os_error) + ")";
    case ENXIO:
    case ENODEV:
      return std::string("no such device: nothing answers behind the device file (") + std::strerror(os_error) + ")";
    case EINVAL:
      return rate_refused_text(baud);
    case 0:
      return "it could not be opened or configured (the library gave no reason)";
    default:
      return std::strerror(os_error);
  }
}

}  // namespace tavex::tool
