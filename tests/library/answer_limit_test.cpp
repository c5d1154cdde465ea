// SPDX-License-Identifier: MIT
// The polls' overall limit on one answer, on the in-memory port's simulated
// clock: an answer sent steadily at the port's rate always fits, however slow
// the rate; one that trickles slower ends at the limit of the header's
// formula, to the millisecond.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "case_name.h"
#include "link/memory.h"
#include "tavexmsr.h"

namespace tavex::test {
namespace {

namespace memory = tavex::link::memory;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

enum class Poll { tracks, raw };

// The longest answer each poll accepts: for the track poll three tracks of
// 255 characters; for the raw poll 2048 bytes, here stray bytes between the
// block start and its end (a raw section of 255 bytes is one receive, which
// its own time-out of 1255 ms limits to rates above about 2000 bit/s).
Bytes longest_answer(Poll poll) {
  Bytes answer{0x1B, 0x73};
  if (poll == Poll::raw) {
    answer.insert(answer.end(), MSR_RAW_ANSWER_MAX_BYTES - 6, 0x20);
  } else {
    for (std::uint8_t t = 1; t <= 3; ++t) {
      answer.insert(answer.end(), {0x1B, t});
      answer.insert(answer.end(), 255, 0x41);
    }
  }
  answer.insert(answer.end(), {0x3F, 0x1C, 0x1B, 0x30});
  return answer;
}

struct LimitCase {
  const char* name;
  Poll poll;
  int rate;  // given to MSR_InitComm
  Bytes answer;
  milliseconds gap;    // between the answer's bytes
  int expected;        // the poll's result
  milliseconds limit;  // where a failing poll ends; unused on success
};

class AnswerLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AnswerLimit, SteadyAnswersFitAndTricklesEndAtTheLimit) {
  const LimitCase& c = GetParam();
  memory::reset();
  MSR_InitComm("memory", c.rate);
  for (const std::uint8_t byte : c.answer) memory::device_sends_later(c.gap, &byte, 1);
  memory::wait_for_next_byte();  // the first byte is there when the poll starts
  const milliseconds start = memory::now();

  std::vector<char> t1(MSR_TRACK_BUFFER_SIZE), t2(MSR_TRACK_BUFFER_SIZE), t3(MSR_TRACK_BUFFER_SIZE);
  std::vector<unsigned char> r1(MSR_TRACK_BUFFER_SIZE), r2(MSR_TRACK_BUFFER_SIZE), r3(MSR_TRACK_BUFFER_SIZE);
  const int result = c.poll == Poll::tracks ? MSR_GetTrackData(t1.data(), t2.data(), t3.data())
                                            : MSR_Get_RawRead_Data(r1.data(), r2.data(), r3.data());
  EXPECT_EQ(result, c.expected);
  if (c.expected == MSR_LINK_ERROR) {
    EXPECT_EQ(memory::now() - start, c.limit);
  }
  MSR_ExitComm();
}

// 300 bit/s is 33.3 ms a byte, 1200 bit/s 8.3 ms; the limits are 1000 ms +
// the largest answer (777 or 2048 bytes of 10 bits) at the rate.
INSTANTIATE_TEST_SUITE_P(
    Polls, AnswerLimit,
    ::testing::Values(LimitCase{"LongestTrackAnswerSteadyAt300", Poll::tracks, 300, longest_answer(Poll::tracks),
                                milliseconds(33), 0x30, milliseconds(0)},
                      LimitCase{"LongestRawAnswerSteadyAt1200", Poll::raw, 1200, longest_answer(Poll::raw),
                                milliseconds(8), 0x30, milliseconds(0)},
                      LimitCase{"TrackAnswerAByteEvery950msAt9600", Poll::tracks, 9600, longest_answer(Poll::tracks),
                                milliseconds(950), MSR_LINK_ERROR, milliseconds(1810)},
                      LimitCase{"TrackAnswerAByteEvery90msAt115200", Poll::tracks, 115200, longest_answer(Poll::tracks),
                                milliseconds(90), MSR_LINK_ERROR, milliseconds(1068)},
                      LimitCase{"RawAnswerAByteEvery90msAt9600", Poll::raw, 9600, longest_answer(Poll::raw),
                                milliseconds(90), MSR_LINK_ERROR, milliseconds(3134)},
                      LimitCase{"UnconfiguredPortCountsAs9600", Poll::tracks, 0, longest_answer(Poll::tracks),
                                milliseconds(950), MSR_LINK_ERROR, milliseconds(1810)}),
    CaseName{});

}  // namespace
}  // namespace tavex::test
