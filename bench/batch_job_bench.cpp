// SPDX-License-Identifier: MIT
// A batch job's throughput with N encoders: N virtual encoders, each its own
// emulator process with the same swipe delay, and one `tavex-msr batch` over
// all of them with its journal, for N = 1, 2, 4 and 8. The floor is the job
// on one encoder in the same run; ratio is the job's time against that
// floor's divided by N (the target is at most 1.1). TAVEX_BENCH_JOB_ROWS
// sets the rows (default 96, a multiple of 8 so that every encoder gets as
// many), TAVEX_BENCH_SWIPE_MS the swipe delay (default 150).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "spawned_processes.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavex::bench::Emulator;
using tavex::bench::run;
using tavex::bench::setting;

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
