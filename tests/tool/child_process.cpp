// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "time_scale.h"

extern char** environ;

namespace tavex::test {

namespace {

std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
  std::map<std::string, std::optional<std::string>> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  merged.erase("TAVEX_MSR_PORT");
  for (const auto& [name, value] : changes) merged[name] = value;
  std::vector<std::string> environment;
  for (const auto& [name, value] : merged) {
    if (value) environment.push_back(name + "=" + *value);
  }
  return environment;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                           std::optional<int> stderr_fd) {
  int in[2];
  int out[2];
  int err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd ? *stderr_fd : err[1], STDERR_FILENO);
  // The child starts with default signal handling and no signals blocked,
  // whatever the test runner set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environment_with(changes);
  std::vector<char*> argument_pointers = pointers(arguments);
  std::vector<char*> environment_pointers = pointers(environment);
  started_ = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid_, argument_pointers[0], &actions, &attributes, argument_pointers.data(),
                                  environment_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
  }
  stdin_fd_ = in[1];
  out_reader_ = std::thread([this, fd = out[0]] { collect(fd, out_); });
  if (stderr_fd) {
    close(err[0]);
  } else {
    err_reader_ = std::thread([this, fd = err[0]] { collect(fd, err_); });
  }
}

ChildProcess::~ChildProcess() {
  if (!result_) wait(std::chrono::milliseconds(0));
}

void ChildProcess::collect(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const std::size_t before = into.size();
      into.append(buffer, static_cast<std::size_t>(n));
      // A Windows program writes its lines with CR LF; the suites compare lines.
      if (windows_lines_) {
        for (std::size_t at = into.find("\r\n", before == 0 ? 0 : before - 1); at != std::string::npos;
             at = into.find("\r\n", at)) {
          into.erase(at, 1);
        }
      }
    }
    changed_.notify_all();
  }
  close(fd);
}

void ChildProcess::write_stdin(const std::string& text) {
  if (stdin_fd_ < 0) return;
  const ssize_t ignored = write(stdin_fd_, text.data(), text.size());
  (void)ignored;
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::send_signal(int signal_number) {
  if (!result_) kill(pid_, signal_number);
}

bool ChildProcess::wait_for(const std::string& text, const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, scaled(limit), [&] { return done(text); });
}

bool ChildProcess::wait_for_out(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  return wait_for(out_, done, limit);
}

bool ChildProcess::wait_for_err(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  return wait_for(err_, done, limit);
}

std::string ChildProcess::out() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ChildProcess::err() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds limit) {
  if (result_) return *result_;
  close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ProcessResult result;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  result.out = out();
  result.err = err();
  result_ = result;
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                          std::chrono::milliseconds limit) {
  ChildProcess child(argv, changes);
  child.close_stdin();
  return child.wait(limit);
}

}  // namespace tavex::test
