// SPDX-License-Identifier: MIT
// The overall limit of a card answer that a poll reads: each receive keeps its
// own time-outs, and the whole answer must also arrive within the time that
// the largest answer the poll accepts takes at the port's bit rate, plus one
// receive's time-out. The public header states the same formula.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "link/transport.h"
#include "tavexmsr.h"

namespace tavex::protocol {

// The rate assumed for a port whose own rate is unusable (0 or below: the
// port opened but was not configured): the common rate of these devices.
inline constexpr int fallback_rate = 9600;

// MSR_RECEIVE_TIMEOUT_MS + ceil(largest_bytes * MSR_LINE_BITS_PER_BYTE * 1000 / rate) ms.
constexpr std::chrono::milliseconds answer_limit(std::size_t largest_bytes, int rate) noexcept {
  const std::uint64_t bits_per_second = static_cast<std::uint64_t>(rate > 0 ? rate : fallback_rate);
  const std::uint64_t bit_ms = std::uint64_t{largest_bytes} * MSR_LINE_BITS_PER_BYTE * 1000;
  const std::uint64_t line_ms = (bit_ms + bits_per_second - 1) / bits_per_second;
  return std::chrono::milliseconds(MSR_RECEIVE_TIMEOUT_MS + static_cast<std::chrono::milliseconds::rep>(line_ms));
}

static_assert(answer_limit(MSR_TRACK_ANSWER_MAX_BYTES, 9600) == std::chrono::milliseconds(1810));
static_assert(answer_limit(MSR_RAW_ANSWER_MAX_BYTES, 9600) == std::chrono::milliseconds(3134));

// Holds the limit on the port while a poll reads one answer.
class AnswerTime {
 public:
  AnswerTime(link::Port& port, std::size_t largest_bytes) noexcept : port_(port) {
    link::begin_answer(port_, answer_limit(largest_bytes, link::line_rate(port_)));
  }
  ~AnswerTime() { link::end_answer(port_); }
  AnswerTime(const AnswerTime&) = delete;
  AnswerTime& operator=(const AnswerTime&) = delete;

 private:
  link::Port& port_;
};

}  // namespace tavex::protocol
