// SPDX-License-Identifier: MIT
#include "trace.h"

#include <cstdio>

#include "device_status.h"

namespace tavex::emulator {

namespace {

std::string quoted(const Bytes& data) {
  std::string text = "\"";
  for (const std::uint8_t byte : data) {
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      text.push_back(static_cast<char>(byte));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text + "\"";
}

std::string number(unsigned value) { return std::to_string(value); }

std::string status_text(std::uint8_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", status);
  const std::string_view meaning = status_meaning(status);
  return std::string("status ") + text + " " + (meaning.empty() ? std::string("(unknown)") : std::string(meaning));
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
    const std::uint8_t stop = t < 2 ? ESC : END_MARK;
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

}  // namespace

std::string hex_text(const Bytes& bytes) {
  std::string text;
  char pair[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", byte);
    if (!text.empty()) {
      text.push_back(' ');
    }
    text += pair;
  }
  return text;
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
      meaning = "unknown command" + (frame.bytes.size() > 1 ? " " + hex_text({frame.bytes[1]}) : std::string());
      break;
    case HostFrame::Kind::malformed:
      meaning = std::string("malformed ") + (frame.command ? std::string(frame.command->name) : "frame") + ": " +
                frame.problem;
      break;
  }
  return "host> " + hex_text(frame.bytes) + "  " + meaning;
}

std::string device_line(const Bytes& sent, const Bytes& reply, std::string_view answering, std::string_view note) {
  std::string meaning(answering);
  if (reply.size() >= 2) {
    const std::uint8_t last = reply.back();
    if (answering == "read") {
      meaning += " answer" + read_answer_text(reply) + ", " + status_text(last);
    } else if (answering == "raw read") {
      meaning += " answer" + raw_answer_text(reply) + ", " + status_text(last);
    } else if (answering == "link test") {
      meaning += " answer";
    } else if (answering == "coercivity status") {
      meaning += reply[1] == 'H' ? " high" : " low";
    } else if (answering == "model") {
      meaning += " " + quoted(Bytes{reply[1]});
    } else if (answering == "firmware version") {
      meaning += " " + quoted(Bytes(reply.begin() + 1, reply.end()));
    } else if (answering == "check leading zeros") {
      meaning += " " + number(reply[1]) + (reply.size() > 2 ? " " + number(reply[2]) : std::string());
    } else {
      meaning += ", " + status_text(reply[1]);
      if (reply.size() > 2) {
        meaning += ", then";
        for (std::size_t i = 2; i < reply.size(); ++i) {
          meaning += " " + number(reply[i]);
        }
      }
    }
  }
  if (!note.empty()) {
    meaning += " [" + std::string(note) + "]";
  }
  return "device< " + hex_text(sent) + "  " + meaning;
}

}  // namespace tavex::emulator
