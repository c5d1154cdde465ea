// SPDX-License-Identifier: MIT
// The three tracks as counted bytes: the raw write frame, and the parse of the
// device's answer to a raw read.
//
// Counted buffer: index 0 the count, indexes 1 to count the bytes. Block:
// ESC "s", then ESC t n and n bytes for each track t, then "?" FS; a read
// answer adds ESC and the status. Data bytes may hold any value, so the end
// mark is looked for only where a section could begin.
#include "link/transport.h"
#include "protocol/answer_time.h"
#include "protocol/command_table.h"
#include "protocol/framing.h"
#include "protocol/operations.h"
#include "tavexmsr.h"

namespace tavex::protocol {

namespace {

// The most data bytes a raw write frame carries. The frame holds them and its
// 15 bytes of framing (ESC "n" ESC "s", ESC, a track number and a count three
// times, "?" FS), so a write that passes the limit check cannot outgrow the
// frame.
constexpr std::size_t max_write_bytes = MSR_MAX_RAW_WRITE_BYTES;
constexpr std::size_t raw_write_framing_bytes = 15;
static_assert(max_write_bytes + raw_write_framing_bytes <= FRAME_CAPACITY);

// The most bytes a raw read answer may take before it counts as broken: room
// for each section twice over and stray bytes between them, so that a device
// that never ends its answer cannot hold a poll forever.
constexpr std::size_t max_answer_bytes = 4 * FRAME_CAPACITY;
static_assert(max_answer_bytes == MSR_RAW_ANSWER_MAX_BYTES);

// The count a buffer keeps once trailing zero bytes are dropped; a single
// byte, zero or not, stays.
std::uint8_t trimmed_count(const std::uint8_t* buffer) noexcept {
  std::uint8_t n = buffer[0];
  while (n > 1 && buffer[n] == 0) {
    --n;
  }
  return n;
}

// Receives for the raw parse, counting what the answer has taken so far.
class AnswerReader {
 public:
  explicit AnswerReader(link::Port& port) noexcept : port_(port) {}

  // MSR_CMD_OK, MSR_LINK_ERROR for a failed or short receive, MSR_REPLY_ERROR
  // when the answer outgrows its bound.
  int receive(std::uint8_t* into, std::size_t count) noexcept {
    taken_ += count;
    if (taken_ > max_answer_bytes) {
      return MSR_REPLY_ERROR;
    }
    return link::receive(port_, into, count) ? MSR_CMD_OK : MSR_LINK_ERROR;
  }

 private:
  link::Port& port_;
  std::size_t taken_ = 0;
};

int read_raw_block(link::Port& port, std::uint8_t* const (&tracks)[TRACK_COUNT]) noexcept {
  AnswerReader reader(port);
  ReplyBuffer b{};
  if (const int rc = reader.receive(b.data(), 2); rc != MSR_CMD_OK) {
    return rc;
  }
  if (b[0] != ESC) {
    return MSR_REPLY_ERROR;
  }
  // Sections until the end mark; bytes between them are skipped.
  for (;;) {
    if (const int rc = reader.receive(b.data(), 1); rc != MSR_CMD_OK) {
      return rc;
    }
    if (b[0] == END) {
      break;
    }
    if (b[0] != ESC) {
      continue;
    }
    if (const int rc = reader.receive(b.data(), 2); rc != MSR_CMD_OK) {
      return rc;
    }
    const std::uint8_t track = b[0];
    const std::uint8_t count = b[1];
    if (track < 1 || track > TRACK_COUNT) {
      return MSR_REPLY_ERROR;
    }
    if (const int rc = reader.receive(b.data() + 1, count); rc != MSR_CMD_OK) {
      return rc;
    }
    std::uint8_t* out = tracks[track - 1];
    out[0] = count;
    for (std::size_t i = 1; i <= count; ++i) {
      out[i] = b[i];
    }
  }
  // The end mark's FS and anything else up to the ESC before the status.
  do {
    if (const int rc = reader.receive(b.data(), 1); rc != MSR_CMD_OK) {
      return rc;
    }
  } while (b[0] != ESC);
  if (const int rc = reader.receive(b.data(), 1); rc != MSR_CMD_OK) {
    return rc;
  }
  return b[0];
}

}  // namespace

int raw_write(link::Port& port, unsigned char* track1, unsigned char* track2, unsigned char* track3) noexcept {
  if (track1 == nullptr || track2 == nullptr || track3 == nullptr) {
    return MSR_PARAM_ERROR;
  }
  std::uint8_t* const tracks[] = {track1, track2, track3};
  std::uint8_t counts[TRACK_COUNT];
  std::size_t total = 0;
  for (std::size_t t = 0; t < TRACK_COUNT; ++t) {
    counts[t] = trimmed_count(tracks[t]);
    total += counts[t];
  }
  // Refused before anything changes: the caller's buffers stay as they were.
  if (total > max_write_bytes) {
    return MSR_PARAM_ERROR;
  }
  Frame frame = start_track_block(command::raw_write.code);
  for (std::uint8_t t = 0; t < TRACK_COUNT; ++t) {
    tracks[t][0] = counts[t];
    start_section(frame, static_cast<std::uint8_t>(t + 1));
    frame.push(counts[t]);
    frame.append(tracks[t] + 1, counts[t]);
  }
  end_track_block(frame);
  return send_frame(port, frame);
}

int get_raw_read_data(link::Port& port, unsigned char* track1, unsigned char* track2, unsigned char* track3) noexcept {
  if (track1 == nullptr || track2 == nullptr || track3 == nullptr) {
    return MSR_PARAM_ERROR;
  }
  const int waiting = poll_waiting(port);
  if (waiting <= 0) {
    return waiting;
  }
  std::uint8_t* const tracks[] = {track1, track2, track3};
  const AnswerTime answer(port, max_answer_bytes);
  return read_raw_block(port, tracks);
}

}  // namespace tavex::protocol
