// SPDX-License-Identifier: MIT
// The receive path on a pty, each figure held against its floor measured in
// the same run, on the same pty, with the same peer:
//  - EmptyPoll: a completion poll with nothing waiting, against one
//    ioctl(FIONREAD) (target: at most 1.1 times);
//  - LinkTestRoundTrip: MSR_CommTest, against tcflush + write + poll + read
//    of the same bytes (target: at most 1.05 times);
//  - QueuedAnswer/0 and /1: collecting a 229-byte three-track answer and a
//    229-byte raw answer that is already waiting, against one read() of those
//    bytes, with the system calls of each (target: at most 4 system calls and
//    at most 3 times the read);
//  - PacedAnswer/9600 and /115200: an answer arriving at that rate, from the
//    last byte's arrival to the return of the poll that collects it, against
//    a bare poll()/read() reader (target: at most 1.2 times), and the CPU time
//    of each while it waits for the bytes.
// Results are counters; the *_ratio counters are the figures held to a
// target. Medians, so that a moment when the shared machine is busy does not
// decide a figure.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench_answers.h"
#include "pty_bench.h"
#include "syscall_count.h"
#include "tavexmsr.h"
#include "tavexmsr_device.h"

namespace {

using tavex::bench::Clock;
using tavex::bench::collect_answer;
using tavex::bench::PtyDevice;
using tavex::bench::raw_answer;
using tavex::bench::seconds_since;
using tavex::bench::system_calls_of;
using tavex::bench::thread_cpu_seconds;
using tavex::bench::three_track_answer;
using Bytes = std::vector<std::uint8_t>;

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Seconds that call() takes.
template <class Call>
double time_of(Call call) {
  const auto start = Clock::now();
  call();
  return seconds_since(start);
}

// The held figure, its floor and their ratio, in microseconds.
void report(benchmark::State& state, const char* name, const std::vector<double>& library,
            const std::vector<double>& floor, const char* floor_name) {
  const double l = median(library);
  const double f = median(floor);
  state.counters[name] = l * 1e6;
  state.counters[floor_name] = f * 1e6;
  state.counters[std::string(name) + "_ratio"] = f > 0 ? l / f : 0;
}

// Writes bytes on the device's side and waits until all of them are in the
// host's input queue.
bool queue_for_host(const tavex::common::PtyPair& pty, const Bytes& bytes) {
  if (::write(pty.master(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  for (int waited = 0; waited < 100000; ++waited) {
    int queued = 0;
    if (ioctl(pty.slave(), FIONREAD, &queued) == 0 && queued == static_cast<int>(bytes.size())) {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

constexpr int batch = 16;

void EmptyPoll(benchmark::State& state) {
  PtyDevice d;
  if (d.device == nullptr) {
    state.SkipWithError("the device did not open");
    return;
  }
  std::vector<double> library, floor;
  long calls = 0;
  for (auto _ : state) {
    int rc = MSR_NO_DATA;
    library.push_back(time_of([&] {
                        for (int i = 0; i < batch; ++i) rc |= msr_get_write_erase_status(d.device);
                      }) /
                      batch);
    floor.push_back(time_of([&] {
                      int queued = 0;
                      for (int i = 0; i < batch; ++i) rc |= ioctl(d.pty.slave(), FIONREAD, &queued);
                    }) /
                    batch);
    if (rc != MSR_NO_DATA) {
      state.SkipWithError("the poll found something");
      break;
    }
  }
  calls = system_calls_of([&] { (void)msr_get_write_erase_status(d.device); });
  report(state, "poll_us", library, floor, "fionread_us");
  state.counters["poll_system_calls"] = static_cast<double>(calls);
}
BENCHMARK(EmptyPoll)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Answers each link test (ESC "e") on the device's side with ESC "y".
class LinkTestPeer {
 public:
  explicit LinkTestPeer(const tavex::common::PtyPair& pty) : pty_(pty), thread_([this] { run(); }) {}
  ~LinkTestPeer() {
    stop_ = true;
    const std::uint8_t wake = 0;
    (void)::write(pty_.slave(), &wake, 1);
    thread_.join();
  }
  LinkTestPeer(const LinkTestPeer&) = delete;
  LinkTestPeer& operator=(const LinkTestPeer&) = delete;

 private:
  void run() {
    std::uint8_t byte = 0;
    bool after_escape = false;
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0 || ::read(pty_.master(), &byte, 1) != 1) {
        continue;
      }
      if (after_escape && byte == 0x65) {
        const std::uint8_t answer[2] = {0x1B, 0x79};
        (void)::write(pty_.master(), answer, sizeof answer);
      }
      after_escape = byte == 0x1B;
    }
  }

  const tavex::common::PtyPair& pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The floor of a round trip: what the library must do at least.
bool bare_link_test(int fd) {
  const std::uint8_t frame[2] = {0x1B, 0x65};
  (void)tcflush(fd, TCIFLUSH);
  if (::write(fd, frame, sizeof frame) != 2) {
    return false;
  }
  std::uint8_t reply[2];
  std::size_t got = 0;
  while (got < sizeof reply) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) {
      return false;
    }
    const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return reply[0] == 0x1B && reply[1] == 0x79;
}

void LinkTestRoundTrip(benchmark::State& state) {
  tavex::common::PtyPair pty;
  if (MSR_InitComm(pty.slave_path().c_str(), 9600) != MSR_SUCCESS) {
    state.SkipWithError("the port did not open");
    return;
  }
  std::vector<double> library, floor;
  long calls = 0, floor_calls = 0;
  {
    LinkTestPeer peer(pty);
    bool ok = true;
    for (auto _ : state) {
      library.push_back(time_of([&] { ok = ok && MSR_CommTest() == MSR_CMD_OK; }));
      floor.push_back(time_of([&] { ok = ok && bare_link_test(pty.slave()); }));
      if (!ok) {
        state.SkipWithError("a link test failed");
        break;
      }
    }
    calls = system_calls_of([] { (void)MSR_CommTest(); });
    floor_calls = system_calls_of([&] { (void)bare_link_test(pty.slave()); });
  }
  MSR_ExitComm();
  report(state, "comm_test_us", library, floor, "bare_round_trip_us");
  state.counters["comm_test_system_calls"] = static_cast<double>(calls);
  state.counters["bare_system_calls"] = static_cast<double>(floor_calls);
}
BENCHMARK(LinkTestRoundTrip)->Iterations(500)->Unit(benchmark::kMicrosecond);

// Argument: 0 for the three-track answer, 1 for the raw one.
void QueuedAnswer(benchmark::State& state) {
  PtyDevice d;
  if (d.device == nullptr) {
    state.SkipWithError("the device did not open");
    return;
  }
  const bool raw = state.range(0) == 1;
  const Bytes answer = raw ? raw_answer() : three_track_answer();
  std::vector<double> library, floor;
  long calls = 0, floor_calls = 0;
  Bytes into(answer.size());
  for (auto _ : state) {
    bool ok = queue_for_host(d.pty, answer);
    library.push_back(time_of([&] { calls = system_calls_of([&] { ok = ok && collect_answer(d.device, raw); }); }));
    ok = ok && queue_for_host(d.pty, answer);
    floor.push_back(time_of([&] {
      floor_calls = system_calls_of(
          [&] { ok = ok && ::read(d.pty.slave(), into.data(), into.size()) == static_cast<ssize_t>(into.size()); });
    }));
    if (!ok) {
      state.SkipWithError("the answer was not collected");
      break;
    }
  }
  report(state, "poll_us", library, floor, "one_read_us");
  state.counters["poll_system_calls"] = static_cast<double>(calls);
  state.counters["read_system_calls"] = static_cast<double>(floor_calls);
  state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(QueuedAnswer)->Arg(0)->Arg(1)->Iterations(500)->Unit(benchmark::kMicrosecond);

// Writes the answer on the device's side at the line's pace (10 bits a byte)
// and returns the time at which the write of its last byte began (the reader
// may run before the write returns). A byte late to
// its time goes out with the next, as a USB adapter hands them on in bursts.
Clock::time_point send_paced(int master, const Bytes& answer, long baud) {
  const auto byte_time = std::chrono::nanoseconds(10'000'000'000L / baud);
  const auto start = Clock::now();
  auto last_written = start;
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const auto due = static_cast<std::size_t>((Clock::now() - start) / byte_time) + 1;
    const std::size_t upto = std::min(answer.size(), std::max(due, sent + 1));
    last_written = Clock::now();
    if (::write(master, answer.data() + sent, upto - sent) <= 0) {
      break;
    }
    sent = upto;
    if (sent < answer.size()) {
      std::this_thread::sleep_until(start + byte_time * static_cast<long>(sent));
    }
  }
  return last_written;
}

// The bare reader: poll() and read() until the whole answer is in.
bool bare_read(int fd, std::size_t size) {
  std::uint8_t bytes[512];
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) {
      return false;
    }
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// One paced answer: a reader thread collects it while this thread sends it.
// Adds the reader's latency after the last byte and its CPU time.
template <class Reader>
bool paced_once(int master, const Bytes& answer, long baud, Reader reader, std::vector<double>& latency,
                std::vector<double>& cpu) {
  std::atomic<bool> ok{false};
  Clock::time_point returned;
  double cpu_used = 0;
  std::thread waiter([&] {
    const double cpu_start = thread_cpu_seconds();
    ok = reader();
    returned = Clock::now();
    cpu_used = thread_cpu_seconds() - cpu_start;
  });
  // The reader is asleep in the kernel by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto last_written = send_paced(master, answer, baud);
  waiter.join();
  latency.push_back(std::chrono::duration<double>(returned - last_written).count());
  cpu.push_back(cpu_used);
  return ok;
}

void PacedAnswer(benchmark::State& state) {
  PtyDevice d;
  if (d.device == nullptr) {
    state.SkipWithError("the device did not open");
    return;
  }
  const long baud = state.range(0);
  const Bytes answer = three_track_answer();
  std::vector<double> library, floor, library_cpu, floor_cpu;
  for (auto _ : state) {
    const bool ok =
        paced_once(
            d.pty.master(), answer, baud,
            [&] { return msr_wait_answer(d.device, 5000) == 1 && collect_answer(d.device, false); }, library,
            library_cpu) &&
        paced_once(
            d.pty.master(), answer, baud, [&] { return bare_read(d.pty.slave(), answer.size()); }, floor, floor_cpu);
    if (!ok) {
      state.SkipWithError("a paced answer was not collected");
      break;
    }
  }
  report(state, "after_last_byte_us", library, floor, "bare_reader_us");
  state.counters["cpu_us_per_answer"] = median(library_cpu) * 1e6;
  state.counters["bare_cpu_us_per_answer"] = median(floor_cpu) * 1e6;
  state.counters["wire_ms"] = static_cast<double>(answer.size()) * 10.0 / static_cast<double>(baud) * 1e3;
}
BENCHMARK(PacedAnswer)->Arg(9600)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PacedAnswer)->Arg(115200)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
