// SPDX-License-Identifier: MIT
// A batch job's throughput with N encoders: N virtual encoders, each its own
// emulator process with the same swipe delay, and one `tavex-msr batch` over
// all of them with its journal, for N = 1, 2, 4 and 8. The floor is the job
// on one encoder in the same run; ratio is the job's time against that
// floor's divided by N (the target is at most 1.1). TAVEX_BENCH_JOB_ROWS
// sets the rows (default 96, a multiple of 8 so that every encoder gets as
// many), TAVEX_BENCH_SWIPE_MS the swipe delay (default 150).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

std::vector<char*> pointers(const std::vector<std::string>& argv) {
  std::vector<char*> list;
  for (const std::string& argument : argv) list.push_back(const_cast<char*>(argument.c_str()));
  list.push_back(nullptr);
  return list;
}

// An emulator process; its port is the first line it prints.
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

bool run(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> list = pointers(argv);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, list[0], &actions, nullptr, list.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The seconds of one job on the first `encoders` emulators; nothing when it failed.
std::optional<double> job_seconds(const std::vector<std::string>& ports, std::size_t encoders, int rows) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavex-job-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    std::ofstream cards(dir / "cards.csv");
    for (int row = 1; row <= rows; ++row) cards << "CARD" << row << "," << 1000 + row << ",\n";
  }
  std::vector<std::string> argv = {TAVEX_MSR_TOOL_PATH};
  for (std::size_t index = 0; index < encoders; ++index) argv.insert(argv.end(), {"--port", ports[index]});
  argv.insert(argv.end(), {"batch", (dir / "cards.csv").string(), "--results", (dir / "done.csv").string()});
  const auto start = Clock::now();
  const bool ran = run(argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove_all(dir);
  if (!ran) return std::nullopt;
  return seconds;
}

// The floor, measured by the N = 1 run, which comes first.
double one_encoder_seconds = 0;

void BatchJob(benchmark::State& state) {
  const auto encoders = static_cast<std::size_t>(state.range(0));
  const int rows = setting("TAVEX_BENCH_JOB_ROWS", 96);
  std::vector<std::unique_ptr<Emulator>> emulators;
  std::vector<std::string> ports;
  for (std::size_t index = 0; index < encoders; ++index) {
    ports.push_back(emulators.emplace_back(std::make_unique<Emulator>(setting("TAVEX_BENCH_SWIPE_MS", 150)))->port());
    if (ports.back().empty()) {
      state.SkipWithError("an emulator did not start");
      return;
    }
  }
  for (auto _ : state) {
    const std::optional<double> seconds = job_seconds(ports, encoders, rows);
    if (!seconds) {
      state.SkipWithError("the batch failed");
      return;
    }
    state.SetIterationTime(*seconds);
    if (encoders == 1) one_encoder_seconds = *seconds;
    state.counters["job_s"] = *seconds;
    state.counters["cards_per_s"] = rows / *seconds;
    if (one_encoder_seconds > 0) {
      state.counters["ratio"] = *seconds / (one_encoder_seconds / static_cast<double>(encoders));
    }
  }
}
BENCHMARK(BatchJob)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
