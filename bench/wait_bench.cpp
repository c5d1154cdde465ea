// SPDX-License-Identifier: MIT
// The handle API's waits on a pty, each held against its floor in the same
// run:
//  - WaitCpu: the CPU time that msr_wait_answer uses while it waits, per
//    second of waiting (target: at most 100 microseconds);
//  - FirstByteLatency: the time from a byte written on the device's side to
//    the return of msr_wait_answer, against a bare poll() and read() on a pty
//    of its own, measured in turn (target: at most 1.2 times the bare reader);
//  - PacedCardCycles: two devices at 9600 bit/s cycling cards at once against
//    one alone (target: the pair takes at most 1.05 times as long).
// Results are counters; the *_ratio counters are the figures held to a target.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pty_bench.h"
#include "pty_pair.h"
#include "tavexmsr_device.h"
#include "virtual_device.h"

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;
using tavex::bench::Clock;
using tavex::bench::PtyDevice;
using tavex::bench::seconds_since;
using tavex::bench::thread_cpu_seconds;

// The CPU time of the calling thread while call() runs, and the wall time.
template <class Call>
void add_times(Call call, double& cpu, double& wall) {
  const double cpu_start = thread_cpu_seconds();
  const auto start = Clock::now();
  call();
  wall += seconds_since(start);
  cpu += thread_cpu_seconds() - cpu_start;
}

constexpr int cpu_wait_ms = 500;

void WaitCpu(benchmark::State& state) {
  PtyDevice d;
  tavex::common::PtyPair bare;
  if (d.device == nullptr) {
    state.SkipWithError("the device did not open");
    return;
  }
  double cpu = 0, waited = 0, floor_cpu = 0, floor_waited = 0;
  for (auto _ : state) {
    int rc = 1;
    add_times([&] { rc = msr_wait_answer(d.device, cpu_wait_ms); }, cpu, waited);
    pollfd p{bare.slave(), POLLIN, 0};
    add_times([&] { (void)::poll(&p, 1, cpu_wait_ms); }, floor_cpu, floor_waited);
    if (rc != MSR_NO_DATA) {
      state.SkipWithError("the wait did not time out");
      break;
    }
  }
  state.counters["cpu_us_per_s_waiting"] = waited > 0 ? cpu / waited * 1e6 : 0;
  state.counters["bare_poll_cpu_us_per_s"] = floor_waited > 0 ? floor_cpu / floor_waited * 1e6 : 0;
}
BENCHMARK(WaitCpu)->Iterations(4)->Unit(benchmark::kMillisecond);

// A waiter on its own thread, woken by a byte written from the benchmark's
// thread: wait() blocks until its byte has come and returns the seconds from
// the write to the waiter's return.
class LatencyProbe {
 public:
  // wait_and_take blocks until a byte came and takes it off the line.
  template <class WaitAndTake>
  LatencyProbe(int master, WaitAndTake wait_and_take)
      : master_(master), thread_([this, wait_and_take] {
          while (!stop_) {
            ready_ = true;
            if (!wait_and_take()) {
              failed_ = true;
            }
            woke_ = Clock::now();
            ready_ = false;
            done_ = true;
            while (done_ && !stop_) {
              std::this_thread::yield();
            }
          }
        }) {}
  ~LatencyProbe() {
    stop_ = true;
    (void)::write(master_, answer, sizeof answer);  // ends the last wait
    thread_.join();
  }
  LatencyProbe(const LatencyProbe&) = delete;
  LatencyProbe& operator=(const LatencyProbe&) = delete;

  // What the device side writes, in one write(): a write's completion answer.
  static constexpr unsigned char answer[2] = {0x1B, 0x30};

  // Seconds from the write of the answer to the waiter's return; negative on
  // a failure.
  double once() {
    while (!ready_) {
      std::this_thread::yield();
    }
    // The waiter is asleep in the kernel by now.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    const auto written = Clock::now();
    if (::write(master_, answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
      return -1;
    }
    while (!done_) {
      std::this_thread::yield();
    }
    const double seconds = duration<double>(woke_ - written).count();
    done_ = false;
    return failed_ ? -1 : seconds;
  }

 private:
  int master_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  Clock::time_point woke_;
  std::thread thread_;
};

void FirstByteLatency(benchmark::State& state) {
  PtyDevice d;
  tavex::common::PtyPair bare;
  if (d.device == nullptr) {
    state.SkipWithError("the device did not open");
    return;
  }
  // The answer is taken off the line after each wait, by the poll on the
  // library's side and by a read() on the bare side.
  LatencyProbe library(d.pty.master(), [&] {
    const int rc = msr_wait_answer(d.device, -1);
    return rc == 1 && msr_get_write_erase_status(d.device) == MSR_STATUS_OK;
  });
  LatencyProbe floor(bare.master(), [&] {
    pollfd p{bare.slave(), POLLIN, 0};
    const int rc = ::poll(&p, 1, -1);
    unsigned char bytes[2];
    std::size_t got = 0;
    while (rc == 1 && got < sizeof bytes) {
      const ssize_t n = ::read(bare.slave(), bytes + got, sizeof bytes - got);
      if (n <= 0) {
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    return rc == 1;
  });
  double library_total = 0;
  double floor_total = 0;
  bool library_first = true;
  for (auto _ : state) {
    // In turn, so that neither side always runs on a machine that the other
    // has just woken.
    double l = 0;
    double f = 0;
    if (library_first) {
      l = library.once();
      f = floor.once();
    } else {
      f = floor.once();
      l = library.once();
    }
    library_first = !library_first;
    if (l < 0 || f < 0) {
      state.SkipWithError("a wait failed");
      break;
    }
    library_total += l;
    floor_total += f;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["library_us"] = library_total / n * 1e6;
  state.counters["bare_poll_read_us"] = floor_total / n * 1e6;
  state.counters["latency_ratio"] = floor_total > 0 ? library_total / floor_total : 0;
}
BENCHMARK(FirstByteLatency)->Iterations(200)->Unit(benchmark::kMicrosecond);

// A virtual device at 9600 bit/s that swipes at once, with a device open on it.
struct PacedDevice {
  std::unique_ptr<tavex::emulator::VirtualDevice> emulator;
  msr_device* device = nullptr;
  PacedDevice() {
    tavex::emulator::Options options;
    options.swipe_after = milliseconds(0);
    options.pace_baud = 9600;
    emulator = std::make_unique<tavex::emulator::VirtualDevice>(options);
    msr_open(emulator->port_path().c_str(), 9600, &device);
  }
  ~PacedDevice() { msr_close(device); }
  PacedDevice(const PacedDevice&) = delete;
  PacedDevice& operator=(const PacedDevice&) = delete;
};

constexpr int paced_cycles = 3;

// Card cycles (a write and a read back) on one device; false on a failure.
bool cycle_cards(msr_device* device) {
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  for (int i = 0; i < paced_cycles; ++i) {
    if (msr_write_card(device, 10000, "PACED CARD 1234567890", "1234567890123", "98765") != MSR_STATUS_OK ||
        msr_read_card(device, 10000, t1, t2, t3) != MSR_STATUS_OK) {
      return false;
    }
  }
  return true;
}

void PacedCardCycles(benchmark::State& state) {
  PacedDevice a;
  PacedDevice b;
  if (a.device == nullptr || b.device == nullptr) {
    state.SkipWithError("a device did not open");
    return;
  }
  double alone = 0;
  double together = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bool ok = cycle_cards(a.device);
    alone += seconds_since(start);
    start = Clock::now();
    bool ok_a = false;
    bool ok_b = false;
    std::thread other([&] { ok_b = cycle_cards(b.device); });
    ok_a = cycle_cards(a.device);
    other.join();
    together += seconds_since(start);
    if (!ok || !ok_a || !ok_b) {
      state.SkipWithError("a card cycle failed");
      break;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["one_device_ms"] = alone / n * 1e3;
  state.counters["two_devices_ms"] = together / n * 1e3;
  state.counters["two_to_one_ratio"] = alone > 0 ? together / alone : 0;
}
BENCHMARK(PacedCardCycles)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
