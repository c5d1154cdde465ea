// SPDX-License-Identifier: MIT
// Stable names on POSIX: udev's /dev/serial/by-id links, named after the
// adapter's maker, model and serial number, which lead to whatever node
// (ttyUSB0, ttyUSB1) the adapter gets at each plug.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "stable_names.h"
#include "stable_port_name.h"

namespace tavex::tool {

namespace fs = std::filesystem;

std::string stable_port_name_in(const std::string& path, const std::string& folder) {
  std::error_code error;
  if (fs::path(path).parent_path() == fs::path(folder)) return path;
  const fs::path target = fs::canonical(path, error);
  if (error) return {};
  std::vector<fs::path> leading_there;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code entry_error;
    if (entry.is_symlink(entry_error) && fs::canonical(entry.path(), entry_error) == target && !entry_error) {
      leading_there.push_back(entry.path());
    }
  }
  if (leading_there.empty()) return {};
  return std::min_element(leading_there.begin(), leading_there.end())->string();
}

std::string stable_port_name(const std::string& path) { return stable_port_name_in(path, "/dev/serial/by-id"); }

}  // namespace tavex::tool
