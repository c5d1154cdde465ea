// SPDX-License-Identifier: MIT
// The running virtual devices of this user (POSIX only): each emulator writes
// one entry, its process and its pseudo-terminal, into a folder of the user's
// own and removes it when it exits; `tavex-msr ports` and the shell's
// completion read them. A device started without --link has no other name a
// user could find it by.
//
// The folder is $XDG_RUNTIME_DIR/tavex-msr, or tavex-msr-<uid> in the
// temporary folder where XDG_RUNTIME_DIR is unset. Both may be reached by
// others (the temporary folder is shared), so the folder counts only when it is
// a real directory (not a symbolic link), owned by this user and writable by
// nobody else, and an entry only when it is a regular file this user owns.
#pragma once

#include <string>
#include <vector>

namespace tavex::common {

// One running virtual device, as its program registered it.
struct RegisteredDevice {
  long pid = 0;
  // The process's start in clock ticks after boot (/proc/PID/stat), so that
  // another process that got the same pid later is not taken for it; 0 where
  // it cannot be read.
  unsigned long long start_time = 0;
  std::string program;  // "tavex-msr-emulator"
  std::string port;     // the pseudo-terminal, /dev/pts/7
  std::string link;     // the symbolic link to it (--link), or empty
};

// This user's folder for the entries (it may not exist yet).
std::string registry_folder();

// This process's entry, written when made and removed when destroyed.
class DeviceRegistration {
 public:
  // Creates the folder (mode 0700) if it is missing. Throws
  // std::runtime_error saying why the device cannot be registered (the folder
  // is not the user's own, cannot be written).
  DeviceRegistration(const std::string& program, const std::string& port, const std::string& link,
                     const std::string& folder = registry_folder());
  ~DeviceRegistration();
  DeviceRegistration(const DeviceRegistration&) = delete;
  DeviceRegistration& operator=(const DeviceRegistration&) = delete;

 private:
  int folder_fd_ = -1;  // the folder as checked: removal goes there even if its path is swapped
  std::string name_;
};

// The devices registered in folder whose process still runs and whose
// pseudo-terminal is still there, by pid. Entries left by a process that is
// gone (killed, crashed) are removed on the way. A folder that is not the
// user's own yields none; entries of another owner are left alone.
std::vector<RegisteredDevice> running_devices(const std::string& folder = registry_folder());

// The start time of process pid, as RegisteredDevice::start_time; 0 when it
// cannot be read (no such process).
unsigned long long process_start_time(long pid);

}  // namespace tavex::common
