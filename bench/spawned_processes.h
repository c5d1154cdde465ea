// SPDX-License-Identifier: MIT
// The programs a job benchmark runs: emulator processes (each a virtual
// encoder on a pty of its own, its port the first line it prints) and the
// tool, started with posix_spawn and their output thrown away.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavex::bench {

inline int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

inline std::vector<char*> pointers(const std::vector<std::string>& argv) {
  std::vector<char*> list;
  for (const std::string& argument : argv) list.push_back(const_cast<char*>(argument.c_str()));
  list.push_back(nullptr);
  return list;
}

// An emulator process with this swipe delay; port() is empty when it did
// not start.
class Emulator {
 public:
  explicit Emulator(int swipe_ms) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::vector<std::string> argv = {TAVEX_MSR_EMULATOR_PATH, "--swipe-after", std::to_string(swipe_ms)};
    std::vector<char*> list = pointers(argv);
    if (posix_spawn(&pid_, list[0], &actions, nullptr, list.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
    close(out[0]);
  }
  ~Emulator() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  const std::string& port() const noexcept { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// Starts a program with its output thrown away: its process id, or -1.
inline pid_t start(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> list = pointers(argv);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, list[0], &actions, nullptr, list.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for a program started so: whether it ended with exit status 0.
inline bool succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool run(const std::vector<std::string>& argv) { return succeeded(start(argv)); }

// What a program printed (standard output and error together), and whether
// it ended with exit status 0.
struct Output {
  bool ok = false;
  std::string text;
};

inline Output output_of(const std::vector<std::string>& argv) {
  Output output;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<char*> list = pointers(argv);
  pid_t pid = -1;
  if (posix_spawn(&pid, list[0], &actions, nullptr, list.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  char buffer[512];
  for (ssize_t got = 0; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    output.text.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  output.ok = succeeded(pid);
  return output;
}

}  // namespace tavex::bench
