// SPDX-License-Identifier: MIT
// Stress: a table of {name, round}, each round a whole session with the
// virtual reader/encoder (open, link test, write a card and read it back,
// close), run many times through each API. After a warm-up round the
// process's open descriptors and its heap in use must stay where they were.
// Each case runs twice: quietly, and under a storm of signals about every
// millisecond, caught by a handler installed without SA_RESTART, so that
// every wait and every read and write of the library sees EINTR.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tavexmsr.h"
#include "tavexmsr_device.h"
#include "virtual_device.h"

namespace tavex::test {
namespace {

using std::chrono::milliseconds;

constexpr int card_timeout_ms = 5000;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Bytes of heap in use (not counting what the allocator keeps free).
std::size_t heap_in_use() { return mallinfo2().uordblks; }

int rounds() {
  const char* text = std::getenv("TAVEX_STRESS_ROUNDS");
  return text != nullptr ? std::atoi(text) : TAVEX_STRESS_ROUNDS;
}

// One session through the flat API; returns what went wrong, or "".
std::string flat_round(const std::string& port) {
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  if (MSR_InitComm(port.c_str(), 9600) != MSR_SUCCESS) return "MSR_InitComm";
  std::string fault;
  if (MSR_CommTest() != MSR_CMD_OK) fault = "MSR_CommTest";
  if (fault.empty() && MSR_Write("FLAT ROUND", "1234", "") != MSR_CMD_OK) fault = "MSR_Write";
  int status = MSR_NO_DATA;
  for (int i = 0; fault.empty() && status == MSR_NO_DATA && i < card_timeout_ms; ++i) {
    std::this_thread::sleep_for(milliseconds(1));
    status = MSR_Get_Write_Erase_Status();
  }
  if (fault.empty() && status != MSR_STATUS_OK) fault = "write status " + std::to_string(status);
  if (fault.empty() && MSR_Read() != MSR_CMD_OK) fault = "MSR_Read";
  status = MSR_NO_DATA;
  for (int i = 0; fault.empty() && status == MSR_NO_DATA && i < card_timeout_ms; ++i) {
    std::this_thread::sleep_for(milliseconds(1));
    status = MSR_GetTrackData(t1, t2, t3);
  }
  if (fault.empty() && (status != MSR_STATUS_OK || std::string(t1) != "FLAT ROUND" || std::string(t2) != "1234")) {
    fault = "read status " + std::to_string(status);
  }
  MSR_ExitComm();
  return fault;
}

// One session through the handle API.
std::string handle_round(const std::string& port) {
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  msr_device* device = nullptr;
  if (msr_open(port.c_str(), 9600, &device) != MSR_SUCCESS) return "msr_open";
  std::string fault;
  if (msr_comm_test(device) != MSR_CMD_OK) fault = "msr_comm_test";
  int status = 0;
  if (fault.empty() &&
      (status = msr_write_card(device, card_timeout_ms, "HANDLE ROUND", "5678", "")) != MSR_STATUS_OK) {
    fault = "msr_write_card " + std::to_string(status);
  }
  if (fault.empty() && ((status = msr_read_card(device, card_timeout_ms, t1, t2, t3)) != MSR_STATUS_OK ||
                        std::string(t1) != "HANDLE ROUND" || std::string(t2) != "5678")) {
    fault = "msr_read_card " + std::to_string(status);
  }
  msr_close(device);
  return fault;
}

struct StressCase {
  const char* name;
  std::string (*round)(const std::string& port);
};

const StressCase stress_cases[] = {
    {"FlatApi", flat_round},
    {"HandleApi", handle_round},
};

// Signals at about 1 kHz to one thread, from a thread of the test's own.
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t target) : target_(target) {
    struct sigaction action {};
    action.sa_handler = [](int) { ++delivered; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every blocking call sees EINTR
    sigaction(SIGUSR1, &action, &previous_);
    thread_ = std::thread([this] {
      // On a schedule, so that a late wake-up is made up for: 1000 a second.
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        pthread_kill(target_, SIGUSR1);
        next += milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
  }

  static inline std::atomic<long> delivered{0};

 private:
  pthread_t target_;
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct StressParam {
  StressCase stress;
  bool storm;
};

class Stress : public ::testing::TestWithParam<StressParam> {};

TEST_P(Stress, RoundsLeaveNoDescriptorOrMemoryBehind) {
  emulator::Options options;
  options.swipe_after = milliseconds(1);
  emulator::VirtualDevice device(options);
  const std::string port = device.port_path();

  ASSERT_EQ(GetParam().stress.round(port), "") << "warm-up round";
  const std::size_t descriptors = open_descriptors();
  const std::size_t heap = heap_in_use();
  const long signals_before = SignalStorm::delivered;
  const int n = rounds();
  const auto start = std::chrono::steady_clock::now();
  {
    std::optional<SignalStorm> storm;
    if (GetParam().storm) storm.emplace(pthread_self());
    for (int i = 0; i < n; ++i) {
      const std::string fault = GetParam().stress.round(port);
      ASSERT_EQ(fault, "") << "round " << i;
    }
  }
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(open_descriptors(), descriptors);
  // A little slack for the allocator's own bookkeeping; a leak of even one
  // small block a round over the rounds would pass it.
  EXPECT_LE(heap_in_use(), heap + 4096) << "heap in use grew from " << heap;
  RecordProperty("rounds", n);
  RecordProperty("milliseconds", static_cast<int>(took.count()));
  RecordProperty("signals", static_cast<int>(SignalStorm::delivered - signals_before));
  std::printf("%s%s: %d rounds in %lld ms, %ld signals, %zu descriptors, heap %zu -> %zu bytes\n",
              GetParam().stress.name, GetParam().storm ? " under a signal storm" : "", n,
              static_cast<long long>(took.count()), SignalStorm::delivered - signals_before, descriptors, heap,
              heap_in_use());
}

std::string name_of(const ::testing::TestParamInfo<StressParam>& info) {
  return std::string(info.param.stress.name) + (info.param.storm ? "UnderSignalStorm" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Stress,
                         ::testing::Values(StressParam{stress_cases[0], false}, StressParam{stress_cases[0], true},
                                           StressParam{stress_cases[1], false}, StressParam{stress_cases[1], true}),
                         name_of);

}  // namespace
}  // namespace tavex::test
