// SPDX-License-Identifier: MIT
// What tavex-msr trace adds to an exchange: the same command through the
// library, straight to a virtual device on a pty, through a plain relay that
// only forwards bytes (the floor of any proxy), and through the trace, each
// to a device of its own, timed in alternating blocks in the same run. The
// counters give the three per exchange, what the trace adds to the direct
// link (the target is at most 1 ms), and the trace against the relay: the
// ratio of their times and of what each adds. Argument: 0 for the link test
// (2-byte reply), 1 for the firmware query (9-byte reply).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "plain_relay.h"
#include "proxy.h"
#include "tavexmsr.h"
#include "virtual_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Exchanges timed per block on each side.
constexpr int block = 50;

// A folder of the benchmark's own for the links, removed at the end.
class LinkFolder {
 public:
  LinkFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("tavex-trace-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~LinkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  LinkFolder(const LinkFolder&) = delete;
  LinkFolder& operator=(const LinkFolder&) = delete;

  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class RelayedPath {
 public:
  explicit RelayedPath(const LinkFolder& folder) : link_(folder.file("relayed")), relay_(device_.port_path(), link_) {}
  const std::string& link() const { return link_; }

 private:
  std::string link_;
  tavex::emulator::VirtualDevice device_;
  tavex::bench::PlainRelay relay_;
};

class TracedPath {
 public:
  explicit TracedPath(const LinkFolder& folder) : link_(folder.file("traced")) {
    tavex::trace::ProxyOptions options;
    options.device_path = device_.port_path();
    options.link_path = link_;
    proxy_ = std::make_unique<tavex::trace::TraceProxy>(options, [](const tavex::trace::TraceEvent&) {});
    thread_ = std::thread([this] { proxy_->run(); });
  }
  ~TracedPath() {
    proxy_->stop();
    thread_.join();
  }
  TracedPath(const TracedPath&) = delete;
  TracedPath& operator=(const TracedPath&) = delete;

  const std::string& link() const { return link_; }

 private:
  std::string link_;
  tavex::emulator::VirtualDevice device_;
  std::unique_ptr<tavex::trace::TraceProxy> proxy_;
  std::thread thread_;
};

bool exchange(int which) {
  char firmware[MSR_FIRMWARE_BUFFER_SIZE];
  return which == 0 ? MSR_CommTest() == MSR_CMD_OK : MSR_Get_Firmware_Version(firmware) == MSR_CMD_OK;
}

// Opens the port, makes one untimed exchange (the trace notices an opened
// port within a turn of its loop), then times a block of exchanges.
bool time_block(const std::string& port, int which, Clock::duration& total) {
  if (MSR_InitComm(port.c_str(), 9600) != MSR_SUCCESS || !exchange(which)) return false;
  const auto start = Clock::now();
  for (int i = 0; i < block; ++i) {
    if (!exchange(which)) return false;
  }
  total += Clock::now() - start;
  MSR_ExitComm();
  return true;
}

void TraceAddedLatency(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const LinkFolder folder;
  tavex::emulator::VirtualDevice direct;
  const RelayedPath relayed(folder);
  TracedPath traced(folder);
  Clock::duration direct_total{}, relay_total{}, traced_total{};
  for (auto _ : state) {
    if (!time_block(direct.port_path(), which, direct_total) || !time_block(relayed.link(), which, relay_total) ||
        !time_block(traced.link(), which, traced_total)) {
      state.SkipWithError("an exchange failed");
      MSR_ExitComm();
      return;
    }
  }
  const double exchanges = static_cast<double>(state.iterations()) * block;
  const double direct_us = std::chrono::duration<double, std::micro>(direct_total).count() / exchanges;
  const double relay_us = std::chrono::duration<double, std::micro>(relay_total).count() / exchanges;
  const double traced_us = std::chrono::duration<double, std::micro>(traced_total).count() / exchanges;
  state.counters["direct_us"] = direct_us;
  state.counters["relay_us"] = relay_us;
  state.counters["traced_us"] = traced_us;
  state.counters["added_us"] = traced_us - direct_us;
  state.counters["ratio"] = traced_us / direct_us;
  state.counters["to_relay"] = traced_us / relay_us;
  state.counters["added_to_relay"] = (traced_us - direct_us) / (relay_us - direct_us);
}
BENCHMARK(TraceAddedLatency)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
