// SPDX-License-Identifier: MIT
// Round trips through the library and the virtual reader/encoder on a pty,
// and on the in-process link beside the pty in the same run. Argument: the
// paced bit rate (0 for the link's own speed). Times are wall time, since the
// device answers on a thread of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "in_process_device.h"
#include "tavexmsr.h"
#include "tavexmsr_device.h"
#include "virtual_device.h"

namespace {

using std::chrono::milliseconds;

// A device that swipes at once, with the library's port open on it.
class Session {
 public:
  explicit Session(unsigned pace_baud) {
    tavex::emulator::Options options;
    options.swipe_after = milliseconds(0);
    options.pace_baud = pace_baud;
    device_ = std::make_unique<tavex::emulator::VirtualDevice>(options);
    open_ = MSR_InitComm(device_->port_path().c_str(), 9600) == MSR_SUCCESS;
  }
  ~Session() { MSR_ExitComm(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool open() const { return open_; }

 private:
  std::unique_ptr<tavex::emulator::VirtualDevice> device_;
  bool open_ = false;
};

template <typename Poll>
int wait_for_answer(Poll poll) {
  const auto until = std::chrono::steady_clock::now() + milliseconds(3000);
  int rc = MSR_NO_DATA;
  while ((rc = poll()) == MSR_NO_DATA && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  return rc;
}

void LinkTest(benchmark::State& state) {
  Session session(static_cast<unsigned>(state.range(0)));
  if (!session.open()) {
    state.SkipWithError("the port did not open");
    return;
  }
  for (auto _ : state) {
    if (MSR_CommTest() != MSR_CMD_OK) {
      state.SkipWithError("the link test failed");
      break;
    }
  }
}
BENCHMARK(LinkTest)->Arg(0)->Arg(9600)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A link test through the handle API on each link: the pty (0) and the
// in-process link (1), with the same device behind each.
void HandleLinkTest(benchmark::State& state) {
  tavex::emulator::Options options;
  options.swipe_after = milliseconds(0);
  std::unique_ptr<tavex::emulator::ServedDevice> device;
  msr_device* host = nullptr;
  int opened = MSR_LINK_ERROR;
  if (state.range(0) == 0) {
    auto pty = std::make_unique<tavex::emulator::VirtualDevice>(options);
    opened = msr_open(pty->port_path().c_str(), 9600, &host);
    device = std::move(pty);
  } else {
    auto in_process = std::make_unique<tavex::emulator::InProcessDevice>(options);
    const msr_stream stream = in_process->stream();
    opened = msr_open_stream(&stream, 9600, &host);
    device = std::move(in_process);
  }
  if (opened != MSR_SUCCESS) {
    state.SkipWithError("the device did not open");
    return;
  }
  for (auto _ : state) {
    if (msr_comm_test(host) != MSR_CMD_OK) {
      state.SkipWithError("the link test failed");
      break;
    }
  }
  msr_close(host);
}
BENCHMARK(HandleLinkTest)->ArgName("in_process")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A character write of three typical tracks, then a read of the card.
void CardWriteRead(benchmark::State& state) {
  Session session(static_cast<unsigned>(state.range(0)));
  if (!session.open()) {
    state.SkipWithError("the port did not open");
    return;
  }
  const char* track1 = "B4000123456789010^DOE/JANE^2512101000000000";
  const char* track2 = "4000123456789010=25121010000000000";
  const char* track3 = "0123456789012345678901234=1234";
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  for (auto _ : state) {
    MSR_Write(track1, track2, track3);
    const int written = wait_for_answer([] { return MSR_Get_Write_Erase_Status(); });
    MSR_Read();
    const int read = wait_for_answer([&] { return MSR_GetTrackData(t1, t2, t3); });
    if (written != MSR_CMD_OK || read != MSR_CMD_OK) {
      state.SkipWithError("the write or the read failed");
      break;
    }
  }
}
BENCHMARK(CardWriteRead)->Arg(0)->Arg(9600)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
