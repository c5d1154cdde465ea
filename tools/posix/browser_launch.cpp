// SPDX-License-Identifier: MIT
// The launch page in a folder of mkdtemp (mode 0700), opened with xdg-open.
#include "browser_launch.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "report.h"

extern char** environ;

namespace tavex::tool {

namespace {

// xdg-open that finds no browser (none installed, $BROWSER naming a missing
// program) gives up at once with a status of its own; one that found one
// either returns at once too or stays with the browser it started. This long
// tells the two apart; the server already serves meanwhile.
constexpr std::chrono::milliseconds launcher_verdict_within{2000};
constexpr std::chrono::milliseconds launcher_poll{20};

// Why the launcher started by pid did not open a browser, or nothing when it
// did, or may still be doing so.
std::string launcher_failure(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + launcher_verdict_within;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status))
        return "xdg-open found no browser (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
      return "xdg-open was ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(launcher_poll);
  }
}

}  // namespace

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
  std::string failure;
  if (path.empty()) {
    failure = "no private folder for the launch page in " + std::filesystem::temp_directory_path().string();
  } else if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    failure = "xdg-open, which starts the desktop's browser, is not installed or not on PATH";
  } else {
    failure = launcher_failure(pid);
  }
  if (!failure.empty()) Report::notice(open_by_hand_words(failure, url));
}

BrowserLaunch::~BrowserLaunch() {
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tavex::tool
