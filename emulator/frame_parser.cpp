// SPDX-License-Identifier: MIT
#include "frame_parser.h"

#include "hex_bytes.h"

namespace tavex::emulator {

using common::hex_byte;

std::optional<HostFrame> FrameParser::feed(std::uint8_t byte) {
  switch (step_) {
    case Step::idle: {
      if (byte != ESC) {
        frame_.kind = HostFrame::Kind::noise;
        frame_.bytes.push_back(byte);
        return std::nullopt;
      }
      std::optional<HostFrame> noise;
      if (!frame_.bytes.empty()) {
        noise = std::move(frame_);
      }
      frame_ = HostFrame{};
      frame_.bytes.push_back(byte);
      step_ = Step::code;
      return noise;
    }
    case Step::code: {
      frame_.bytes.push_back(byte);
      frame_.command = find_command(byte);
      if (!frame_.command) {
        frame_.kind = HostFrame::Kind::unknown_command;
        step_ = Step::discard;
        return std::nullopt;
      }
      if (frame_.command->body != Body::arguments) {
        step_ = Step::block;
        phase_ = 0;
        track_ = 0;
        block_done_ = false;
        return std::nullopt;
      }
      if (frame_.command->arguments == 0) {
        return complete();
      }
      step_ = Step::arguments;
      return std::nullopt;
    }
    case Step::arguments:
      frame_.bytes.push_back(byte);
      frame_.arguments.push_back(byte);
      if (frame_.arguments.size() == frame_.command->arguments) {
        return complete();
      }
      return std::nullopt;
    case Step::block:
      return feed_block(byte);
    case Step::discard:
      // Bounded so that a host that never pauses cannot grow it without end;
      // the bytes themselves are of no use.
      if (frame_.bytes.size() < max_frame_bytes) {
        frame_.bytes.push_back(byte);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<HostFrame> FrameParser::quiet() {
  if (!holding()) {
    return std::nullopt;
  }
  if (step_ != Step::idle && step_ != Step::discard) {
    frame_.kind = HostFrame::Kind::malformed;
    frame_.problem = step_ == Step::code ? "ESC without a command byte" : "the frame stopped short";
  }
  HostFrame held = std::move(frame_);
  frame_ = HostFrame{};
  step_ = Step::idle;
  return held;
}

std::optional<HostFrame> FrameParser::complete() {
  HostFrame done = std::move(frame_);
  frame_ = HostFrame{};
  step_ = Step::idle;
  return done;
}

void FrameParser::break_layout(std::string problem) {
  frame_.kind = HostFrame::Kind::malformed;
  frame_.problem = std::move(problem);
  step_ = Step::discard;
}

void FrameParser::expect(std::uint8_t byte, std::uint8_t wanted, const char* what) {
  if (byte == wanted) {
    ++phase_;
  } else {
    break_layout(std::string("expected ") + what + " (" + hex_byte(wanted) + "), got " + hex_byte(byte));
  }
}

std::optional<HostFrame> FrameParser::feed_block(std::uint8_t byte) {
  frame_.bytes.push_back(byte);
  if (frame_.bytes.size() > max_frame_bytes) {
    break_layout("the frame is longer than " + std::to_string(max_frame_bytes) + " bytes");
    return std::nullopt;
  }
  if (frame_.command->body == Body::track_block) {
    feed_character_block(byte);
  } else {
    feed_raw_block(byte);
  }
  if (block_done_) {
    return complete();
  }
  return std::nullopt;
}

// ESC "s", ESC 01 characters, ESC 02 characters, ESC 03 characters, "?" FS.
// Tracks 1 and 2 end at the next ESC; track 3 ends at the "?" that FS follows.
void FrameParser::feed_character_block(std::uint8_t byte) {
  enum : unsigned { esc, start, esc1, one, data1, two, data2, three, data3, after_mark };
  Bytes& data = frame_.tracks[track_];
  switch (phase_) {
    case esc:
      expect(byte, ESC, "ESC before the block start");
      break;
    case start:
      expect(byte, BLOCK_START, "the block start \"s\"");
      break;
    case esc1:
      expect(byte, ESC, "ESC before track 1");
      break;
    case one:
      expect(byte, 0x01, "track number 1");
      break;
    case data1:
    case data2:
      if (byte == ESC) {
        ++phase_;
        ++track_;
      } else {
        data.push_back(byte);
      }
      break;
    case two:
      expect(byte, 0x02, "track number 2");
      break;
    case three:
      expect(byte, 0x03, "track number 3");
      break;
    case data3:
      if (byte == END) {
        phase_ = after_mark;
      } else {
        data.push_back(byte);
      }
      break;
    case after_mark:
      if (byte == FS) {
        block_done_ = true;
      } else {
        // The "?" was data; this byte may itself be the end mark.
        data.push_back(END);
        if (byte != END) {
          data.push_back(byte);
          phase_ = data3;
        }
      }
      break;
    default:
      break;
  }
}

// ESC "s", then ESC t n and n bytes for t = 1, 2, 3, then "?" FS.
void FrameParser::feed_raw_block(std::uint8_t byte) {
  enum : unsigned { esc, start, section_esc, number, count, data, mark, fs };
  switch (phase_) {
    case esc:
      expect(byte, ESC, "ESC before the block start");
      break;
    case start:
      expect(byte, BLOCK_START, "the block start \"s\"");
      break;
    case section_esc:
      expect(byte, ESC, ("ESC before track " + std::to_string(track_ + 1)).c_str());
      break;
    case number:
      expect(byte, static_cast<std::uint8_t>(track_ + 1), ("track number " + std::to_string(track_ + 1)).c_str());
      break;
    case count:
      remaining_ = byte;
      phase_ = remaining_ > 0 ? unsigned{data} : (track_ == 2 ? unsigned{mark} : unsigned{section_esc});
      if (remaining_ == 0) {
        track_ += track_ < 2 ? 1 : 0;
      }
      break;
    case data:
      frame_.tracks[track_].push_back(byte);
      if (--remaining_ == 0) {
        if (track_ == 2) {
          phase_ = mark;
        } else {
          ++track_;
          phase_ = section_esc;
        }
      }
      break;
    case mark:
      expect(byte, END, "the block end \"?\"");
      break;
    case fs:
      expect(byte, FS, "FS at the block end");
      block_done_ = step_ == Step::block;
      break;
    default:
      break;
  }
}

}  // namespace tavex::emulator
