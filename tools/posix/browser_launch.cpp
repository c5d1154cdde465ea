// SPDX-License-Identifier: MIT
// The launch page in a folder of mkdtemp (mode 0700), opened with xdg-open.
#include "browser_launch.h"

#include <spawn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "report.h"

extern char** environ;

namespace tavex::tool {

BrowserLaunch::BrowserLaunch(const std::string& url) {
  std::string folder = (std::filesystem::temp_directory_path() / "tavex-msr-serve-XXXXXX").string();
  std::string path;
  if (mkdtemp(folder.data()) != nullptr) {
    folder_ = folder;
    path = folder + "/open.html";
    std::ofstream(path) << launch_page_text(url);
  }
  std::string program = "xdg-open";
  char* argv[] = {program.data(), path.data(), nullptr};
  pid_t pid = 0;
  if (path.empty() || posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    Report::notice("could not start a browser (xdg-open); open the address above yourself");
  }
}

BrowserLaunch::~BrowserLaunch() {
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tavex::tool
