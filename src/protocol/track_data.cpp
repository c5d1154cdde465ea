// SPDX-License-Identifier: MIT
// The three tracks as character strings: the write frame, and the parse of the
// device's answer to a read.
//
// Block: ESC "s", ESC 01, track 1, ESC 02, track 2, ESC 03, track 3, "?" FS;
// a read answer adds ESC and the status. Tracks 1 and 2 end at the first ESC.
// Track 3 ends at the first "?" directly followed by FS, so that data may hold
// "?" anywhere, and a device that doubles a final "?" ("??" FS) keeps one.
#include <cstring>

#include "protocol/answer_time.h"
#include "protocol/command_table.h"
#include "protocol/framing.h"
#include "protocol/operations.h"
#include "tavexmsr.h"

namespace tavex::protocol {

namespace {

// The most characters a write frame carries. The frame holds them and its
// 12 bytes of framing (ESC "w" ESC "s", ESC and a track number three times,
// "?" FS), so a write that passes the limit check cannot outgrow the frame.
constexpr std::size_t max_write_characters = MSR_MAX_WRITE_CHARACTERS;
constexpr std::size_t write_framing_bytes = 12;
static_assert(max_write_characters + write_framing_bytes <= FRAME_CAPACITY);

constexpr std::size_t max_track_characters = MSR_TRACK_BUFFER_SIZE - 1;

// The most bytes read_track_block() takes before it returns: ESC "s" ESC 01
// (4), each of tracks 1 and 2 at full length and the ESC after it (256 each),
// the track numbers 02 and 03 (2), track 3 at full length with "?" FS (257),
// then ESC and the status (2).
constexpr std::size_t max_answer_bytes = 4 + 2 * (max_track_characters + 1) + 2 + (max_track_characters + 2) + 2;
static_assert(max_answer_bytes == MSR_TRACK_ANSWER_MAX_BYTES);

const std::uint8_t* bytes_of(const char* text) noexcept { return reinterpret_cast<const std::uint8_t*>(text); }

// One caller buffer filled character by character, NUL-terminated at every
// step so that even a parse that fails leaves a valid string.
class TrackText {
 public:
  explicit TrackText(char* out) noexcept : out_(out) { out_[0] = '\0'; }

  // False when the track would outgrow the buffer.
  bool add(std::uint8_t character) noexcept {
    if (length_ == max_track_characters) {
      return false;
    }
    out_[length_++] = static_cast<char>(character);
    out_[length_] = '\0';
    return true;
  }

 private:
  char* out_;
  std::size_t length_ = 0;
};

enum class Parse { done, link_error, reply_error };

int result_of(Parse p) noexcept { return p == Parse::link_error ? MSR_LINK_ERROR : MSR_REPLY_ERROR; }

// Track 1 or 2: characters up to the ESC that opens the next section.
Parse read_until_escape(link::Port& port, TrackText& track) noexcept {
  for (;;) {
    std::uint8_t byte = 0;
    if (!receive_byte(port, byte)) {
      return Parse::link_error;
    }
    if (byte == ESC) {
      return Parse::done;
    }
    if (!track.add(byte)) {
      return Parse::reply_error;
    }
  }
}

// Track 3: characters up to the "?" that FS follows; that FS is consumed.
Parse read_until_block_end(link::Port& port, TrackText& track) noexcept {
  bool after_end_mark = false;
  for (;;) {
    std::uint8_t byte = 0;
    if (!receive_byte(port, byte)) {
      return Parse::link_error;
    }
    if (after_end_mark) {
      if (byte == FS) {
        return Parse::done;
      }
      // The "?" before this byte was data.
      if (!track.add(END)) {
        return Parse::reply_error;
      }
    }
    after_end_mark = byte == END;
    if (!after_end_mark && !track.add(byte)) {
      return Parse::reply_error;
    }
  }
}

// Expects the next bytes to be exactly these.
Parse expect(link::Port& port, std::initializer_list<std::uint8_t> bytes) noexcept {
  for (const std::uint8_t wanted : bytes) {
    std::uint8_t byte = 0;
    if (!receive_byte(port, byte)) {
      return Parse::link_error;
    }
    if (byte != wanted) {
      return Parse::reply_error;
    }
  }
  return Parse::done;
}

int read_track_block(link::Port& port, char* track1, char* track2, char* track3) noexcept {
  if (const Parse p = expect(port, {ESC, BLOCK_START, ESC, 1}); p != Parse::done) {
    return result_of(p);
  }
  TrackText first(track1);
  if (const Parse p = read_until_escape(port, first); p != Parse::done) {
    return result_of(p);
  }
  if (const Parse p = expect(port, {2}); p != Parse::done) {
    return result_of(p);
  }
  TrackText second(track2);
  if (const Parse p = read_until_escape(port, second); p != Parse::done) {
    return result_of(p);
  }
  if (const Parse p = expect(port, {3}); p != Parse::done) {
    return result_of(p);
  }
  TrackText third(track3);
  if (const Parse p = read_until_block_end(port, third); p != Parse::done) {
    return result_of(p);
  }
  if (const Parse p = expect(port, {ESC}); p != Parse::done) {
    return result_of(p);
  }
  std::uint8_t status = 0;
  return receive_byte(port, status) ? int{status} : int{MSR_LINK_ERROR};
}

}  // namespace

int write_tracks(link::Port& port, const char* track1, const char* track2, const char* track3) noexcept {
  if (track1 == nullptr || track2 == nullptr || track3 == nullptr) {
    return MSR_PARAM_ERROR;
  }
  const std::size_t lengths[] = {std::strlen(track1), std::strlen(track2), std::strlen(track3)};
  if (lengths[0] + lengths[1] + lengths[2] > max_write_characters) {
    return MSR_PARAM_ERROR;
  }
  const char* tracks[] = {track1, track2, track3};
  Frame frame = start_track_block(command::write_tracks.code);
  for (std::uint8_t t = 0; t < TRACK_COUNT; ++t) {
    start_section(frame, static_cast<std::uint8_t>(t + 1));
    frame.append(bytes_of(tracks[t]), lengths[t]);
  }
  end_track_block(frame);
  return send_frame(port, frame);
}

int get_track_data(link::Port& port, char* track1, char* track2, char* track3) noexcept {
  if (track1 == nullptr || track2 == nullptr || track3 == nullptr) {
    return MSR_PARAM_ERROR;
  }
  const int waiting = poll_waiting(port);
  if (waiting <= 0) {
    return waiting;
  }
  const AnswerTime answer(port, max_answer_bytes);
  return read_track_block(port, track1, track2, track3);
}

}  // namespace tavex::protocol
