// SPDX-License-Identifier: MIT
// A link test's round trip through a network serial server, each route
// beside the direct pty measured in turn in the same run: a virtual device
// on a pty, served by ser2net on loopback, and the library on
//  - Ser2netRaw:     tcp:// to ser2net's raw port;
//  - Ser2netRfc2217: rfc2217:// to its Telnet port;
//  - SocatRelay:     a local pty that socat relays to the raw port (the way
//                    before network ports: socat PTY,rawer TCP:...,nodelay).
// Each is measured with ser2net's default chardelay (which holds a device's
// bytes for a few byte times to send them together) and with it off.
// Each route has a device and a server of its own (two readers of one pty
// would take each other's bytes). Counters: route_ms and direct_ms per link
// test, and ratio, the route's time over the direct one's.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "serial_server.h"
#include "tavexmsr_device.h"
#include "virtual_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavex::test::SerialServer;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// socat making a pty at link that it relays to tcp_port on loopback.
class Relay {
 public:
  Relay(const std::string& link, int tcp_port) : link_(link) {
    const std::string pty = "PTY,link=" + link + ",rawer";
    const std::string tcp = "TCP:127.0.0.1:" + std::to_string(tcp_port) + ",nodelay";
    const char* argv[] = {"socat", pty.c_str(), tcp.c_str(), nullptr};
    if (posix_spawnp(&pid_, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      throw std::runtime_error("socat did not start");
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(link); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Relay() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

 private:
  std::string link_;
  pid_t pid_ = -1;
};

// A virtual device and its own serial server.
struct Served {
  explicit Served(bool chardelay) : server(device.port_path(), chardelay) {}
  tavex::emulator::VirtualDevice device{tavex::emulator::Options{}};
  SerialServer server;
};

msr_device* open_or_throw(const std::string& port) {
  msr_device* device = nullptr;
  for (int attempt = 0; attempt < 50 && device == nullptr; ++attempt) {
    if (msr_open(port.c_str(), 9600, &device) != MSR_SUCCESS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (device == nullptr) throw std::runtime_error("cannot open " + port);
  return device;
}

enum class Route { raw, rfc2217, socat };

void run_route(benchmark::State& state, Route route) {
  if (!SerialServer::available()) {
    state.SkipWithError("ser2net is not installed");
    return;
  }
  tavex::emulator::VirtualDevice direct_device{tavex::emulator::Options{}};
  Served served(state.range(0) != 0);
  std::unique_ptr<Relay> relay;
  std::string port = route == Route::rfc2217 ? served.server.rfc2217_url() : served.server.raw_url();
  if (route == Route::socat) {
    port = (std::filesystem::temp_directory_path() / ("tavex-bench-relay-" + std::to_string(getpid()))).string();
    relay = std::make_unique<Relay>(port, std::stoi(served.server.raw_url().substr(16)));
  }
  msr_device* direct = open_or_throw(direct_device.port_path());
  msr_device* routed = open_or_throw(port);
  double route_seconds = 0, direct_seconds = 0;
  for ([[maybe_unused]] auto _ : state) {
    auto start = Clock::now();
    if (msr_comm_test(routed) != MSR_CMD_OK) state.SkipWithError("the link test failed on the route");
    route_seconds += seconds_since(start);
    start = Clock::now();
    if (msr_comm_test(direct) != MSR_CMD_OK) state.SkipWithError("the link test failed on the pty");
    direct_seconds += seconds_since(start);
  }
  msr_close(routed);
  msr_close(direct);
  const double n = static_cast<double>(state.iterations());
  state.counters["route_ms"] = route_seconds * 1e3 / n;
  state.counters["direct_ms"] = direct_seconds * 1e3 / n;
  state.counters["ratio"] = direct_seconds > 0 ? route_seconds / direct_seconds : 0;
}

void Ser2netRaw(benchmark::State& state) { run_route(state, Route::raw); }
void Ser2netRfc2217(benchmark::State& state) { run_route(state, Route::rfc2217); }
void SocatRelay(benchmark::State& state) { run_route(state, Route::socat); }

// chardelay:1 is ser2net's default; chardelay:0 its connection option
// "chardelay: false".
BENCHMARK(Ser2netRaw)->ArgName("chardelay")->Arg(1)->Arg(0)->Iterations(200)->UseRealTime();
BENCHMARK(Ser2netRfc2217)->ArgName("chardelay")->Arg(1)->Arg(0)->Iterations(200)->UseRealTime();
BENCHMARK(SocatRelay)->ArgName("chardelay")->Arg(1)->Arg(0)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
