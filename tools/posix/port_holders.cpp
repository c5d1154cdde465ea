// SPDX-License-Identifier: MIT
#include "port_holders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace tavex::tool {

namespace {

namespace fs = std::filesystem;

const fs::path proc_root = "/proc";

bool is_number(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The program's own name: its executable's file name where that can be read,
// else the first word of its command line, else the kernel's name cut to 15
// characters.
std::string command_of(const fs::path& process) {
  std::error_code error;
  const fs::path exe = fs::read_symlink(process / "exe", error);
  if (!error && !exe.filename().empty()) {
    // A replaced executable reads "name (deleted)".
    std::string name = exe.filename().string();
    const std::string deleted = " (deleted)";
    if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
      name.resize(name.size() - deleted.size());
    }
    return name;
  }
  std::string argv0;
  std::getline(std::ifstream(process / "cmdline"), argv0, '\0');
  if (!argv0.empty()) return fs::path(argv0).filename().string();
  std::string comm;
  std::getline(std::ifstream(process / "comm"), comm);
  return comm;
}

// The number N of a /dev/pts/N node, or -1.
long pty_index(const fs::path& target) {
  if (target.parent_path() != "/dev/pts") return -1;
  const std::string name = target.filename().string();
  return is_number(name) ? std::stol(name) : -1;
}

// The pseudo-terminal a master descriptor serves (its "tty-index"), or -1.
long served_index(const fs::path& fdinfo) {
  std::ifstream info(fdinfo);
  std::string key;
  long value = -1;
  while (info >> key) {
    if (key == "tty-index:") {
      info >> value;
      return value;
    }
    info.ignore(4096, '\n');
  }
  return -1;
}

struct Scan {
  std::vector<PortProcess> users;    // have the port itself open
  std::vector<PortProcess> servers;  // hold the master side of the port's pseudo-terminal
};

Scan scan_processes(const fs::path& target) {
  Scan scan;
  const long index = pty_index(target);
  const std::string self = std::to_string(getpid());
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator(proc_root, error)) {
    const std::string pid = process.path().filename().string();
    if (!is_number(pid) || pid == self) continue;
    bool uses = false;
    bool serves = false;
    std::error_code fd_error;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const fs::path points_to = fs::read_symlink(fd.path(), link_error);
      if (link_error) continue;
      if (points_to == target) uses = true;
      if (index >= 0 && points_to.filename() == "ptmx" &&
          served_index(process.path() / "fdinfo" / fd.path().filename()) == index) {
        serves = true;
      }
    }
    if (!uses && !serves) continue;
    const PortProcess found{std::stol(pid), command_of(process.path())};
    (serves ? scan.servers : scan.users).push_back(found);
  }
  return scan;
}

// The processes holding a lock (flock or fcntl) on the file, from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953697 0 EOF", the device's major and
// minor in hex, then its inode. A waiting lock ("1: -> FLOCK ...") holds nothing.
std::set<long> lock_holders(const fs::path& target) {
  std::set<long> holders;
  struct stat info {};
  if (stat(target.c_str(), &info) != 0) return holders;
  std::ifstream locks(proc_root / "locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> file)) continue;
    unsigned long major_number = 0, minor_number = 0, inode = 0;
    if (std::sscanf(file.c_str(), "%lx:%lx:%lu", &major_number, &minor_number, &inode) != 3) continue;
    if (major_number == major(info.st_dev) && minor_number == minor(info.st_dev) && inode == info.st_ino) {
      holders.insert(pid);
    }
  }
  return holders;
}

}  // namespace

std::vector<PortProcess> port_users(const std::string& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error) return {};
  std::vector<PortProcess> users = scan_processes(target).users;
  const std::set<long> locking = lock_holders(target);
  const bool some_lock =
      std::any_of(users.begin(), users.end(), [&](const PortProcess& user) { return locking.count(user.pid) != 0; });
  if (some_lock) {
    std::erase_if(users, [&](const PortProcess& user) { return locking.count(user.pid) == 0; });
  }
  std::sort(users.begin(), users.end(), [](const PortProcess& a, const PortProcess& b) { return a.pid < b.pid; });
  return users;
}

std::vector<PortProcess> pty_servers(const std::string& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  if (error || pty_index(target) < 0) return {};
  return scan_processes(target).servers;
}

std::string describe_processes(const std::vector<PortProcess>& processes) {
  std::string text;
  for (const PortProcess& process : processes) {
    if (!text.empty()) text += ", ";
    text += process.command + " (pid " + std::to_string(process.pid) + ")";
  }
  return text;
}

}  // namespace tavex::tool
