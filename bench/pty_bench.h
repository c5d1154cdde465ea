// SPDX-License-Identifier: MIT
// What the pty benchmarks share: a device of the handle API on a pty whose
// other side the benchmark plays, and the clocks they read.
#pragma once

#include <time.h>

#include <chrono>

#include "pty_pair.h"
#include "tavexmsr_device.h"

namespace tavex::bench {

using Clock = std::chrono::steady_clock;

inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A device of the handle API on a pty whose other side the benchmark plays.
struct PtyDevice {
  tavex::common::PtyPair pty;
  msr_device* device = nullptr;
  PtyDevice() { msr_open(pty.slave_path().c_str(), 9600, &device); }
  ~PtyDevice() { msr_close(device); }
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;
};

}  // namespace tavex::bench
