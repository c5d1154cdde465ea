// SPDX-License-Identifier: MIT
// The reply parsers alone, on the in-memory port: what a poll costs once a
// whole answer is waiting, without the pty in the way.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "link/memory.h"
#include "tavexmsr.h"

namespace {

namespace memory = tavex::link::memory;

// ESC "s", three sections of `length` characters, "?" FS ESC "0".
std::vector<std::uint8_t> track_answer(std::size_t length) {
  std::vector<std::uint8_t> answer = {0x1B, 0x73};
  for (std::uint8_t t = 1; t <= 3; ++t) {
    answer.push_back(0x1B);
    answer.push_back(t);
    answer.insert(answer.end(), length, static_cast<std::uint8_t>('0' + t));
  }
  answer.insert(answer.end(), {0x3F, 0x1C, 0x1B, 0x30});
  return answer;
}

// ESC "s", three sections ESC t n and n bytes, "?" FS ESC "0".
std::vector<std::uint8_t> raw_answer(std::size_t length) {
  std::vector<std::uint8_t> answer = {0x1B, 0x73};
  for (std::uint8_t t = 1; t <= 3; ++t) {
    answer.insert(answer.end(), {0x1B, t, static_cast<std::uint8_t>(length)});
    answer.insert(answer.end(), length, 0x3F);
  }
  answer.insert(answer.end(), {0x3F, 0x1C, 0x1B, 0x30});
  return answer;
}

// One poll of a whole answer waiting on the port, again and again. Buffer is
// the type of the poll's track buffers.
template <typename Buffer, typename Poll>
void poll_answer(benchmark::State& state, const std::vector<std::uint8_t>& answer, Poll poll) {
  Buffer t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  memory::reset();
  MSR_InitComm("memory", 9600);
  for (auto _ : state) {
    memory::device_sends(answer.data(), answer.size());
    benchmark::DoNotOptimize(poll(t1, t2, t3));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
  MSR_ExitComm();
}

void TrackDataPoll(benchmark::State& state) {
  poll_answer<char>(state, track_answer(static_cast<std::size_t>(state.range(0))), MSR_GetTrackData);
}
BENCHMARK(TrackDataPoll)->Arg(40)->Arg(255);

void RawReadPoll(benchmark::State& state) {
  poll_answer<unsigned char>(state, raw_answer(static_cast<std::size_t>(state.range(0))), MSR_Get_RawRead_Data);
}
BENCHMARK(RawReadPoll)->Arg(40)->Arg(255);

}  // namespace
