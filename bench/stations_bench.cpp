// SPDX-License-Identifier: MIT
// A job on a PostgreSQL journal (a throwaway cluster of its own) worked by
// three stations of three encoders each, against the same job worked by one
// station with one encoder, in the same run (the floor, which comes first).
// Each encoder is an emulator process with the same swipe delay, each
// station a `tavex-msr batch --journal postgresql://... --job NAME --station
// NAME` process; a job's time runs from the first station's start to the
// last one's end, and the job must end with every row written (job status).
// ratio is the 3 x 3 job's cards per second against 9 times the floor's (the
// target is at least 0.9). TAVEX_BENCH_JOB_ROWS sets the rows (default 90, a
// multiple of 9 so that every encoder gets as many), TAVEX_BENCH_SWIPE_MS the
// swipe delay (default 150). Exits 77 where no cluster can be had.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "spawned_processes.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavex::bench::Emulator;
using tavex::bench::Output;
using tavex::bench::output_of;
using tavex::bench::setting;

tavex::test::PgCluster* cluster = nullptr;

// The tool with these arguments and the cluster's journal.
Output tool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {TAVEX_MSR_TOOL_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.end(), {"--journal", cluster->uri()});
  return output_of(argv);
}

// Loads a job of `rows` rows under name; the tool's words when it cannot.
std::optional<std::string> create_job(const std::string& name, int rows) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tavex-stations-bench-" + std::to_string(getpid()) + ".csv");
  {
    std::ofstream cards(file);
    for (int row = 1; row <= rows; ++row) cards << "CARD" << row << "," << 1000 + row << ",\n";
  }
  const Output created = tool({"job", "create", file.string(), "--job", name});
  std::filesystem::remove(file);
  if (created.ok) return std::nullopt;
  return created.text;
}

bool all_written(const std::string& name, int rows) {
  const Output status = tool({"job", "status", "--job", name});
  return status.ok && status.text.find("Rows: " + std::to_string(rows) + " written\n") != std::string::npos;
}

// The seconds of job name worked by these stations, each on its ports;
// nothing when a station could not start or a row was left.
std::optional<double> job_seconds(const std::string& name, const std::vector<std::vector<std::string>>& stations,
                                  int rows) {
  std::vector<pid_t> running;
  const auto start = Clock::now();
  for (std::size_t station = 0; station < stations.size(); ++station) {
    std::vector<std::string> argv = {TAVEX_MSR_TOOL_PATH};
    for (const std::string& port : stations[station]) argv.insert(argv.end(), {"--port", port});
    argv.insert(argv.end(),
                {"batch", "--journal", cluster->uri(), "--job", name, "--station", "s" + std::to_string(station + 1)});
    running.push_back(tavex::bench::start(argv));
  }
  bool started = true;
  for (const pid_t pid : running) {
    int status = 0;
    started = pid > 0 && waitpid(pid, &status, 0) == pid && started;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!started || !all_written(name, rows)) return std::nullopt;
  return seconds;
}

double one_encoder_cards_per_s = 0;  // the floor, measured by the 1 x 1 run, which comes first

void SharedJob(benchmark::State& state) {
  const auto stations = static_cast<std::size_t>(state.range(0));
  const auto per_station = static_cast<std::size_t>(state.range(1));
  const int rows = setting("TAVEX_BENCH_JOB_ROWS", 90);
  std::vector<std::unique_ptr<Emulator>> emulators;
  std::vector<std::vector<std::string>> ports(stations);
  for (std::size_t index = 0; index < stations * per_station; ++index) {
    ports[index / per_station].push_back(
        emulators.emplace_back(std::make_unique<Emulator>(setting("TAVEX_BENCH_SWIPE_MS", 150)))->port());
    if (ports[index / per_station].back().empty()) {
      state.SkipWithError("an emulator did not start");
      return;
    }
  }
  int run = 0;
  for (auto _ : state) {
    const std::string name =
        "bench-" + std::to_string(stations) + "x" + std::to_string(per_station) + "-" + std::to_string(++run);
    if (const std::optional<std::string> why = create_job(name, rows)) {
      state.SkipWithError(("the job could not be loaded: " + *why).c_str());
      return;
    }
    const std::optional<double> seconds = job_seconds(name, ports, rows);
    if (!seconds) {
      state.SkipWithError("a station failed or left rows");
      return;
    }
    state.SetIterationTime(*seconds);
    const double cards_per_s = rows / *seconds;
    if (stations * per_station == 1) one_encoder_cards_per_s = cards_per_s;
    state.counters["job_s"] = *seconds;
    state.counters["cards_per_s"] = cards_per_s;
    if (one_encoder_cards_per_s > 0) {
      state.counters["ratio"] = cards_per_s / (static_cast<double>(stations * per_station) * one_encoder_cards_per_s);
    }
  }
}
BENCHMARK(SharedJob)->Args({1, 1})->Args({3, 3})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<std::string> why = tavex::test::PgCluster::unavailable()) {
    std::fprintf(stderr, "skipped: %s\n", why->c_str());
    return 77;
  }
  benchmark::Initialize(&argc, argv);
  try {
    tavex::test::PgCluster own;
    cluster = &own;
    const Output schema = tool({"job", "init"});
    if (!schema.ok) {
      std::fprintf(stderr, "%s: %s", schema.text.find("without PostgreSQL") != std::string::npos ? "skipped" : "failed",
                   schema.text.c_str());
      return schema.text.find("without PostgreSQL") != std::string::npos ? 77 : 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    cluster = nullptr;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "no PostgreSQL cluster for the benchmark: %s\n", error.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
