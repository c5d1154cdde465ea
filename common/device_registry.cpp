// SPDX-License-Identifier: MIT
#include "device_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>  // kill()
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tavex::common {

namespace {

namespace fs = std::filesystem;

// An entry is "emulator-<pid>-<n>"; one being written starts with a dot.
constexpr const char* entry_prefix = "emulator-";
constexpr std::size_t entry_limit = 4096;  // an entry holds four short lines

std::string error_text(int error) { return std::strerror(error); }

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Why the open folder is not one this user alone can write to; empty when it is.
std::string unsafe_folder(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return error_text(errno);
  if (info.st_uid != geteuid()) return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write to it";
  return {};
}

// Opens the folder itself, never what a symbolic link at its path points to.
// Throws std::runtime_error with the reason; with must_exist false, a folder
// that is not there is -1 instead.
int open_folder(const std::string& folder, bool must_exist) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && !must_exist) return -1;
    // A symbolic link fails with ELOOP, or with ENOTDIR where it points to a file.
    struct stat info {};
    if (lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      throw std::runtime_error(folder + " is a symbolic link, not a folder of this user's own");
    }
    throw std::runtime_error(folder + ": " + error_text(error));
  }
  Fd owned(fd);
  const std::string unsafe = unsafe_folder(fd);
  if (!unsafe.empty()) throw std::runtime_error(folder + " is not a folder of this user's own: " + unsafe);
  return owned.release();
}

std::string entry_text(const RegisteredDevice& device) {
  std::ostringstream text;
  text << "pid " << device.pid << "\nstart " << device.start_time << "\nprogram " << device.program << "\nport "
       << device.port << "\n";
  if (!device.link.empty()) text << "link " << device.link << "\n";
  return text.str();
}

// Parses an entry's text; false for anything but a complete entry.
bool parse_entry(const std::string& text, RegisteredDevice& device) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string key = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    char* end = nullptr;
    if (key == "pid") {
      device.pid = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0') return false;
    } else if (key == "start") {
      device.start_time = std::strtoull(value.c_str(), &end, 10);
      if (*end != '\0') return false;
    } else if (key == "program") {
      device.program = value;
    } else if (key == "port") {
      device.port = value;
    } else if (key == "link") {
      device.link = value;
    }
  }
  return device.pid > 0 && !device.port.empty();
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(error_text(errno));
    done += static_cast<std::size_t>(n);
  }
}

// Reads the entry name in the folder if it is a regular file of this user's.
bool read_entry(int folder_fd, const char* name, RegisteredDevice& device) {
  Fd fd(openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_size > static_cast<off_t>(entry_limit)) {
    return false;
  }
  std::string text(entry_limit, '\0');
  const ssize_t n = read(fd.get(), text.data(), text.size());
  if (n <= 0) return false;
  text.resize(static_cast<std::size_t>(n));
  return parse_entry(text, device);
}

bool is_running(const RegisteredDevice& device) {
  if (kill(static_cast<pid_t>(device.pid), 0) != 0 && errno != EPERM) return false;
  if (device.start_time != 0 && process_start_time(device.pid) != device.start_time) return false;
  struct stat port {};
  return stat(device.port.c_str(), &port) == 0 && S_ISCHR(port.st_mode);
}

}  // namespace

std::string registry_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return (fs::path(runtime) / "tavex-msr").string();
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return (temporary / ("tavex-msr-" + std::to_string(geteuid()))).string();
}

DeviceRegistration::DeviceRegistration(const std::string& program, const std::string& port, const std::string& link,
                                       const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + folder + ": " + error_text(errno));
  }
  Fd folder_fd(open_folder(folder, true));
  const long pid = static_cast<long>(getpid());
  // A link whose name holds a line break could not be read back: it is left out.
  const std::string listed_link = link.find('\n') == std::string::npos ? link : std::string();
  const std::string text = entry_text({pid, process_start_time(pid), program, port, listed_link});
  // One entry for each device, should a process serve more than one.
  static std::atomic<unsigned> devices{0};
  name_ = entry_prefix + std::to_string(pid) + "-" + std::to_string(devices++);
  // Written beside it and renamed, so that a reader never sees half an entry.
  const std::string draft = "." + name_;
  unlinkat(folder_fd.get(), draft.c_str(), 0);
  Fd fd(openat(folder_fd.get(), draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  try {
    if (fd.get() < 0) throw std::runtime_error(error_text(errno));
    write_all(fd.get(), text);
    if (renameat(folder_fd.get(), draft.c_str(), folder_fd.get(), name_.c_str()) != 0) {
      throw std::runtime_error(error_text(errno));
    }
  } catch (const std::runtime_error& error) {
    unlinkat(folder_fd.get(), draft.c_str(), 0);
    throw std::runtime_error("cannot write " + (fs::path(folder) / name_).string() + ": " + error.what());
  }
  folder_fd_ = folder_fd.release();
}

DeviceRegistration::~DeviceRegistration() {
  unlinkat(folder_fd_, name_.c_str(), 0);
  close(folder_fd_);
}

std::vector<RegisteredDevice> running_devices(const std::string& folder) {
  std::vector<RegisteredDevice> devices;
  int folder_fd = -1;
  try {
    folder_fd = open_folder(folder, false);
  } catch (const std::runtime_error&) {
    return devices;
  }
  if (folder_fd < 0) return devices;
  DIR* listing = fdopendir(folder_fd);
  if (listing == nullptr) {
    close(folder_fd);
    return devices;
  }
  while (const dirent* entry = readdir(listing)) {
    if (std::strncmp(entry->d_name, entry_prefix, std::strlen(entry_prefix)) != 0) continue;
    RegisteredDevice device;
    if (!read_entry(folder_fd, entry->d_name, device)) continue;
    if (is_running(device)) {
      devices.push_back(std::move(device));
    } else {
      unlinkat(folder_fd, entry->d_name, 0);  // its process is gone: it never removes the entry now
    }
  }
  closedir(listing);  // closes folder_fd too
  std::sort(devices.begin(), devices.end(),
            [](const RegisteredDevice& a, const RegisteredDevice& b) { return a.pid < b.pid; });
  return devices;
}

unsigned long long process_start_time(long pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat_file, text);
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, so
  // the fields are counted from its last ")"; the start time is the 22nd field.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  for (int index = 3; index < 22; ++index) {
    if (!(fields >> field)) return 0;
  }
  unsigned long long start = 0;
  return fields >> start ? start : 0;
}

}  // namespace tavex::common
