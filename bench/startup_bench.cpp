// SPDX-License-Identifier: MIT
// tavex-msr's start-up for the subcommands that need no server: `--version`
// and `--port PORT info` (against a virtual device on a pty), each beside the
// floor, a minimal C program making the same library calls
// (startup_floor.c), run in alternating blocks in the same run. Each run is a
// whole process: spawned, loaded, run, waited for. The counters give both
// per run and the ratio (the target is at most 1.5). TAVEX_BENCH_TOOL names
// another build's tavex-msr to measure instead, for a before and after.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "virtual_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs timed per block on each side.
constexpr int block = 10;

// Runs argv to its end, its output to /dev/null; whether it exited 0.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool time_block(const std::vector<std::string>& argv, Clock::duration& total) {
  const auto start = Clock::now();
  for (int i = 0; i < block; ++i) {
    if (!run(argv)) return false;
  }
  total += Clock::now() - start;
  return true;
}

void compare(benchmark::State& state, const std::vector<std::string>& floor, const std::vector<std::string>& tool) {
  Clock::duration floor_total{}, tool_total{};
  if (!run(floor) || !run(tool)) {  // untimed: the files in the page cache
    state.SkipWithError("a program failed");
    return;
  }
  while (state.KeepRunning()) {
    if (!time_block(floor, floor_total) || !time_block(tool, tool_total)) {
      state.SkipWithError("a program failed");
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations()) * block;
  const double floor_ms = std::chrono::duration<double, std::milli>(floor_total).count() / runs;
  const double tool_ms = std::chrono::duration<double, std::milli>(tool_total).count() / runs;
  state.counters["floor_ms"] = floor_ms;
  state.counters["tool_ms"] = tool_ms;
  state.counters["ratio"] = tool_ms / floor_ms;
}

std::string tool_path() {
  const char* other = std::getenv("TAVEX_BENCH_TOOL");
  return other != nullptr && *other != '\0' ? other : TAVEX_MSR_TOOL_PATH;
}

void StartupVersion(benchmark::State& state) {
  compare(state, {TAVEX_STARTUP_FLOOR, "version"}, {tool_path(), "--version"});
}
BENCHMARK(StartupVersion)->UseRealTime()->Unit(benchmark::kMillisecond);

void StartupInfo(benchmark::State& state) {
  tavex::emulator::VirtualDevice device;
  compare(state, {TAVEX_STARTUP_FLOOR, "info", device.port_path()},
          {tool_path(), "--port", device.port_path(), "info"});
}
BENCHMARK(StartupInfo)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
