// SPDX-License-Identifier: MIT
// What every platform shares: the words, and the temporary file's name.
#include "regular_file.h"

#include <cstdio>
#include <filesystem>
#include <random>

namespace tavex::common {

std::string not_regular_words(NotRegular what) {
  switch (what) {
    case NotRegular::folder:
      return "is a folder, not a file";
    case NotRegular::fifo:
      return "is a FIFO (a named pipe), not a regular file";
    case NotRegular::device:
      return "is a device, not a regular file";
    case NotRegular::socket:
      return "is a socket, not a regular file";
    case NotRegular::other:
      break;
  }
  return "is not a regular file";
}

std::string temporary_name_beside(const std::string& path) {
  // The system's own source of randomness: a name that another user cannot
  // guess, so cannot make first (and the file is created exclusively besides).
  thread_local std::random_device source;
  const std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  const std::filesystem::path target(path);
  std::filesystem::path name = target.parent_path();
  name /= "." + target.filename().string() + "." + digits + ".tmp";
  return name.string();
}

}  // namespace tavex::common
