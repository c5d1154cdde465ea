// SPDX-License-Identifier: MIT
#include "tool_under_test.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace tavex::test {

namespace {

// The COM ports that tests under Wine may take, one a device; the lower
// ones are the Wine environment's own (COM5 to COM12).
constexpr int first_test_com = 20;
constexpr int last_test_com = 99;

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::string tool_program(const std::string& built) {
  const char* other = environment("TAVEX_TEST_TOOL");
  return other != nullptr ? other : built;
}

bool tool_is_windows() { return environment("TAVEX_TEST_WINE_DEVICES") != nullptr; }

ToolPort::ToolPort(const std::string& pty_path) : name_(pty_path) {
  const char* devices = environment("TAVEX_TEST_WINE_DEVICES");
  // Only a path needs a COM port ("virtual" is the tool's own).
  if (devices == nullptr || pty_path.empty() || pty_path.front() != '/') return;
  // symlink() fails on a name that exists, so parallel tests never share one.
  for (int number = first_test_com; number <= last_test_com; ++number) {
    const std::string link = std::string(devices) + "/com" + std::to_string(number);
    if (symlink(pty_path.c_str(), link.c_str()) == 0) {
      link_ = link;
      name_ = "\\\\.\\COM" + std::to_string(number);
      return;
    }
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("no free COM port for the test's device in " + std::string(devices));
}

ToolPort::~ToolPort() {
  if (!link_.empty()) unlink(link_.c_str());
}

}  // namespace tavex::test
