// SPDX-License-Identifier: MIT
#include "trace.h"

#include "device_status.h"
#include "hex_bytes.h"

namespace tavex::emulator {

namespace {

using common::hex_byte;
using common::hex_pairs;

std::string quoted(const Bytes& data) { return common::quoted_bytes(data); }

std::string number(unsigned value) { return std::to_string(value); }

std::string status_text(std::uint8_t status) {
  const std::string_view meaning = status_meaning(status);
  return "status 0x" + hex_byte(status) + " " + (meaning.empty() ? std::string("(unknown)") : std::string(meaning));
}

std::string command_text(const HostFrame& frame) {
  const CommandInfo& info = *frame.command;
  std::string text(info.name);
  switch (info.body) {
    case Body::arguments:
      for (const std::uint8_t a : frame.arguments) {
        text += " " + number(a);
      }
      break;
    case Body::track_block:
      for (const Bytes& track : frame.tracks) {
        text += " " + quoted(track);
      }
      break;
    case Body::raw_track_block:
      text += ", counts";
      for (const Bytes& track : frame.tracks) {
        text += " " + number(static_cast<unsigned>(track.size()));
      }
      break;
  }
  return text;
}

// The tracks of a read answer, parsed as the device built it.
std::string read_answer_text(const Bytes& reply) {
  std::string text;
  std::size_t i = 4;  // after ESC "s" ESC 01
  for (int t = 0; t < 3 && i < reply.size(); ++t) {
    Bytes data;
    const std::uint8_t stop = t < 2 ? ESC : END;
    while (i < reply.size() && reply[i] != stop) {
      data.push_back(reply[i++]);
    }
    text += " " + quoted(data);
    i += 2;  // ESC and the next track number
  }
  return text;
}

std::string raw_answer_text(const Bytes& reply) {
  std::string text = " counts";
  std::size_t i = 2;
  for (int t = 0; t < 3 && i + 2 < reply.size(); ++t) {
    const std::uint8_t count = reply[i + 2];
    text += " " + number(count);
    i += 3u + count;
  }
  return text;
}

// ", status 0x30 success", and any bytes after the status as numbers.
std::string status_reply_text(const Bytes& reply) {
  std::string text = ", " + status_text(reply[1]);
  if (reply.size() > 2) {
    text += ", then";
    for (std::size_t i = 2; i < reply.size(); ++i) {
      text += " " + number(reply[i]);
    }
  }
  return text;
}

// The answer to a swipe, by the operation it ended.
std::string swipe_answer_text(Armed operation, const Bytes& reply) {
  switch (operation) {
    case Armed::read:
      return " answer" + read_answer_text(reply) + ", " + status_text(reply.back());
    case Armed::raw_read:
      return " answer" + raw_answer_text(reply) + ", " + status_text(reply.back());
    default:
      return status_reply_text(reply);
  }
}

// The reply to a command, by its code; a bad frame's reply is a status.
std::string command_reply_text(const HostFrame& frame, const Bytes& reply) {
  if (frame.kind != HostFrame::Kind::command) {
    return status_reply_text(reply);
  }
  switch (frame.command->code) {
    case Code::link_test:
      return " answer";
    case Code::get_coercivity:
      return reply[1] == 'H' ? " high" : " low";
    case Code::get_model:
      return " " + quoted(Bytes{reply[1]});
    case Code::get_firmware:
      return " " + quoted(Bytes(reply.begin() + 1, reply.end()));
    case Code::check_leading_zero:
      return " " + number(reply[1]) + (reply.size() > 2 ? " " + number(reply[2]) : std::string());
    default:
      return status_reply_text(reply);
  }
}

// The words for what a reply answers.
std::string_view answering_label(const HostFrame& frame) noexcept {
  switch (frame.kind) {
    case HostFrame::Kind::unknown_command:
      return "unknown command";
    case HostFrame::Kind::malformed:
      return "malformed frame";
    default:
      return frame.command ? frame.command->name : std::string_view("frame");
  }
}

}  // namespace

std::string_view operation_name(Armed operation) noexcept {
  switch (operation) {
    case Armed::read:
      return "read";
    case Armed::raw_read:
      return "raw read";
    case Armed::write:
      return "write";
    case Armed::raw_write:
      return "raw write";
    case Armed::erase:
      return "erase";
    case Armed::sensor_test:
      return "sensor test";
    case Armed::nothing:
      break;
  }
  return "swipe";
}

std::string host_line(const HostFrame& frame) {
  std::string meaning;
  switch (frame.kind) {
    case HostFrame::Kind::command:
      meaning = command_text(frame);
      break;
    case HostFrame::Kind::noise:
      meaning = "noise outside a frame, ignored";
      break;
    case HostFrame::Kind::unknown_command:
      meaning = "unknown command" + (frame.bytes.size() > 1 ? " " + hex_byte(frame.bytes[1]) : std::string());
      break;
    case HostFrame::Kind::malformed:
      meaning = std::string("malformed ") + (frame.command ? std::string(frame.command->name) : "frame") + ": " +
                frame.problem;
      break;
  }
  return "host> " + hex_pairs(frame.bytes) + "  " + meaning;
}

std::string device_line(const Bytes& sent, const Bytes& reply, const Answering& answering, std::string_view note) {
  std::string meaning;
  if (const Armed* operation = std::get_if<Armed>(&answering)) {
    meaning = operation_name(*operation);
    if (reply.size() >= 2) {
      meaning += swipe_answer_text(*operation, reply);
    }
  } else {
    const HostFrame& frame = *std::get<const HostFrame*>(answering);
    meaning = answering_label(frame);
    if (reply.size() >= 2) {
      meaning += command_reply_text(frame, reply);
    }
  }
  if (!note.empty()) {
    meaning += " [" + std::string(note) + "]";
  }
  return "device< " + hex_pairs(sent) + "  " + meaning;
}

}  // namespace tavex::emulator
