// SPDX-License-Identifier: MIT
#include "answer_parser.h"

#include "hex_bytes.h"
#include "protocol/framing.h"
#include "tavexmsr.h"

namespace tavex::trace {

namespace {

using protocol::BLOCK_START;
using protocol::END;
using protocol::ESC;
using protocol::FS;

// The longest track that the poll's buffers take, in characters.
constexpr std::size_t max_track_characters = MSR_TRACK_BUFFER_SIZE - 1;

using common::hex_byte;

// Phases of a character answer: ESC "s", ESC 01 data, ESC 02 data, ESC 03
// data, "?" FS, ESC status.
enum : unsigned {
  c_esc,
  c_start,
  c_esc1,
  c_one,
  c_data1,
  c_two,
  c_data2,
  c_three,
  c_data3,
  c_after_mark,
  c_status_esc,
  c_status
};

// Phases of a raw answer: ESC and any byte, then sections of ESC, track,
// count and data until "?", then anything up to ESC, then the status.
enum : unsigned { r_esc, r_second, r_section, r_number, r_count, r_data, r_skip, r_status };

}  // namespace

AnswerParser::State AnswerParser::feed(std::uint8_t byte) {
  if (state_ != State::more) return state_;
  switch (layout_) {
    case AnswerLayout::track_block:
      state_ = feed_characters(byte);
      break;
    case AnswerLayout::raw_track_block:
      state_ = feed_raw(byte);
      break;
    case AnswerLayout::status:
      state_ = feed_status(byte);
      break;
  }
  ++position_;
  return state_;
}

AnswerParser::State AnswerParser::expect(std::uint8_t byte, std::uint8_t wanted, const char* what) {
  if (byte != wanted)
    return fail(std::string("expected ") + what + " (" + hex_byte(wanted) + "), got " + hex_byte(byte));
  ++phase_;
  return State::more;
}

AnswerParser::State AnswerParser::fail(std::string problem) {
  problem_ = std::move(problem);
  return State::broken;
}

void AnswerParser::open_track(int number) { tracks_.push_back(Track{number, {}}); }

AnswerParser::State AnswerParser::open_track_if(State state, int number) {
  if (state == State::more) open_track(number);
  return state;
}

void AnswerParser::add_data(std::uint8_t byte) {
  tracks_.back().data.push_back(byte);
  if (!ranges_.empty() && ranges_.back().second == position_) {
    ++ranges_.back().second;
  } else {
    ranges_.emplace_back(position_, position_ + 1);
  }
}

AnswerParser::State AnswerParser::feed_characters(std::uint8_t byte) {
  switch (phase_) {
    case c_esc:
      return expect(byte, ESC, "ESC");
    case c_start:
      return expect(byte, BLOCK_START, "the block start \"s\"");
    case c_esc1:
      return expect(byte, ESC, "ESC before track 1");
    case c_one:
      return open_track_if(expect(byte, 0x01, "track number 1"), 1);
    case c_two:
      return open_track_if(expect(byte, 0x02, "track number 2"), 2);
    case c_three:
      return open_track_if(expect(byte, 0x03, "track number 3"), 3);
    case c_data1:
    case c_data2:
      if (byte == ESC) {
        ++phase_;
        return State::more;
      }
      break;
    case c_data3:
      if (byte == END) {
        phase_ = c_after_mark;
        return State::more;
      }
      break;
    case c_after_mark:
      if (byte == FS) {
        phase_ = c_status_esc;
        return State::more;
      }
      // The "?" was data, and this byte may be the end mark in its turn.
      add_data(END);
      if (tracks_.back().data.size() > max_track_characters) break;
      if (byte == END) return State::more;
      phase_ = c_data3;
      break;
    case c_status_esc:
      return expect(byte, ESC, "ESC before the status");
    case c_status:
      status_ = byte;
      return State::done;
    default:
      return State::broken;
  }
  // A data byte of the track being read.
  if (tracks_.back().data.size() >= max_track_characters) {
    return fail("track " + std::to_string(tracks_.back().number) + " is longer than " +
                std::to_string(max_track_characters) + " characters");
  }
  add_data(byte);
  return State::more;
}

AnswerParser::State AnswerParser::feed_raw(std::uint8_t byte) {
  switch (phase_) {
    case r_esc:
      return expect(byte, ESC, "ESC");
    case r_second:
      phase_ = r_section;  // the poll does not look at it
      return State::more;
    case r_section:
      if (byte == END) phase_ = r_skip;
      if (byte == ESC) phase_ = r_number;
      return State::more;  // any other byte between sections is skipped
    case r_number:
      if (byte < 1 || byte > protocol::TRACK_COUNT) return fail("track number " + hex_byte(byte) + " is not 1, 2 or 3");
      open_track(byte);
      phase_ = r_count;
      return State::more;
    case r_count:
      remaining_ = byte;
      phase_ = remaining_ > 0 ? r_data : r_section;
      return State::more;
    case r_data:
      add_data(byte);
      if (--remaining_ == 0) phase_ = r_section;
      return State::more;
    case r_skip:
      if (byte == ESC) phase_ = r_status;
      return State::more;
    case r_status:
      status_ = byte;
      return State::done;
    default:
      return State::broken;
  }
}

AnswerParser::State AnswerParser::feed_status(std::uint8_t byte) {
  if (phase_ == 0) return expect(byte, ESC, "ESC");
  status_ = byte;
  return State::done;
}

std::string AnswerParser::waiting_for() const {
  if (layout_ == AnswerLayout::status) return phase_ == 0 ? "ESC" : "the status byte";
  if (layout_ == AnswerLayout::raw_track_block) {
    switch (phase_) {
      case r_data:
        return std::to_string(remaining_) + " more bytes of track " + std::to_string(tracks_.back().number);
      case r_skip:
      case r_status:
        return "the status";
      default:
        return "the rest of the track block";
    }
  }
  return phase_ >= c_status_esc ? "the status" : "the rest of the track block";
}

}  // namespace tavex::trace
