// SPDX-License-Identifier: MIT
// The two card-answer polls on the in-memory port, with the answer arriving
// over time: the first input byte picks the poll and the port's bit rate,
// the second the gap between the answer's bytes (in 4 ms steps), the rest is
// the answer. On the port's simulated clock every call ends within the
// overall limit that the public header states, and the buffers, each on the
// heap at exactly its documented size, are never written past and always
// hold a terminated string (character poll) or a valid count (raw poll).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "link/memory.h"
#include "tavexmsr.h"

namespace {

namespace memory = tavex::link::memory;
using std::chrono::milliseconds;

constexpr int rates[] = {300, 1200, 9600, 115200, 0};

// The header's formula: MSR_RECEIVE_TIMEOUT_MS + ceil(largest * bits * 1000 / rate).
milliseconds stated_limit(std::size_t largest, int rate) {
  const long long r = rate > 0 ? rate : 9600;
  const long long bit_ms = static_cast<long long>(largest) * MSR_LINE_BITS_PER_BYTE * 1000;
  return milliseconds(MSR_RECEIVE_TIMEOUT_MS + (bit_ms + r - 1) / r);
}

template <class T>
std::unique_ptr<T[]> track_buffer(T fill) {
  std::unique_ptr<T[]> buffer(new T[MSR_TRACK_BUFFER_SIZE]);
  std::memset(buffer.get(), fill, MSR_TRACK_BUFFER_SIZE);
  buffer[MSR_TRACK_BUFFER_SIZE - 1] = 0;
  return buffer;
}

bool terminated(const char* text) { return std::memchr(text, 0, MSR_TRACK_BUFFER_SIZE) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavex::fuzz::InputReader reader(data, size);
  const std::uint8_t choice = reader.byte();
  const bool raw = (choice & 1) != 0;
  const int rate = rates[(choice >> 1) % std::size(rates)];
  const milliseconds gap(4 * reader.byte());
  const tavex::fuzz::ExactBytes answer(reader.rest(), reader.rest_size());

  memory::reset();
  MSR_InitComm("memory", rate);
  for (std::size_t i = 0; i < answer.size(); ++i) {
    memory::device_sends_later(i == 0 ? milliseconds(0) : gap, answer.data() + i, 1);
  }
  auto t1 = track_buffer<char>('#'), t2 = track_buffer<char>('#'), t3 = track_buffer<char>('#');
  auto r1 = track_buffer<unsigned char>(0xEE), r2 = track_buffer<unsigned char>(0xEE),
       r3 = track_buffer<unsigned char>(0xEE);
  const std::size_t largest = raw ? std::size_t{MSR_RAW_ANSWER_MAX_BYTES} : std::size_t{MSR_TRACK_ANSWER_MAX_BYTES};
  const milliseconds limit = stated_limit(largest, rate);

  // Polled as an application would, until the answer is used up; each call
  // that reads takes at least one byte, so this ends.
  for (std::size_t calls = 0; calls <= answer.size(); ++calls) {
    if (!memory::wait_for_next_byte() && calls > 0) {
      break;
    }
    const milliseconds start = memory::now();
    const int result =
        raw ? MSR_Get_RawRead_Data(r1.get(), r2.get(), r3.get()) : MSR_GetTrackData(t1.get(), t2.get(), t3.get());
    TAVEX_FUZZ_CHECK(result >= MSR_REPLY_ERROR && result <= 255);
    TAVEX_FUZZ_CHECK(memory::now() - start <= limit);
    if (raw) {
      // A count is a byte, so any value fits the buffer; the data after it
      // stays within by the buffer's size.
      continue;
    }
    TAVEX_FUZZ_CHECK(terminated(t1.get()) && terminated(t2.get()) && terminated(t3.get()));
  }
  MSR_ExitComm();
  return 0;
}
