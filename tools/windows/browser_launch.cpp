// SPDX-License-Identifier: MIT
// The launch page in a new folder under the user's temporary folder (which
// only the user and administrators may read), opened with the shell's
// handler for .html files.
#include "browser_launch.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "report.h"

namespace tavex::tool {

namespace {

constexpr int folder_attempts = 16;

std::string random_suffix() {
  std::random_device random;
  const char* digits = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) text += digits[random() % 16];
  return text;
}

// ShellExecute's results above 32 are successes.
constexpr INT_PTR shell_execute_ok = 32;

}  // namespace

BrowserLaunch::BrowserLaunch(const std::string& url) {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  for (int attempt = 0; !error && attempt < folder_attempts && folder_.empty(); ++attempt) {
    const std::filesystem::path folder = temporary / ("tavex-msr-serve-" + random_suffix());
    if (std::filesystem::create_directory(folder, error)) folder_ = folder.string();
  }
  std::string path;
  if (!folder_.empty()) {
    path = folder_ + "\\open.html";
    std::ofstream(path) << launch_page_text(url);
  }
  const auto started =
      path.empty()
          ? 0
          : reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (path.empty()) {
    Report::notice(open_by_hand_words("no private folder for the launch page in the temporary folder", url));
  } else if (started <= shell_execute_ok) {
    Report::notice(open_by_hand_words(
        "Windows has no program for .html files (ShellExecute answered " + std::to_string(started) + ")", url));
  }
}

BrowserLaunch::~BrowserLaunch() {
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tavex::tool
