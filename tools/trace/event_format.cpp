// SPDX-License-Identifier: MIT
#include "event_format.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "hex_bytes.h"
#include "wall_clock.h"

namespace tavex::trace {

namespace {

using Json = nlohmann::ordered_json;

using common::hex_pairs;

std::string quoted(const Bytes& bytes) { return common::quoted_bytes(bytes); }

// Each byte as the code point of the same value, so that any track is valid
// JSON text and maps back to its bytes.
std::string latin1_to_utf8(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

double rounded_ms(double ms) { return std::round(ms * 1000.0) / 1000.0; }

std::string ms_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", ms);
  return text;
}

const char* arrow(Direction direction) {
  switch (direction) {
    case Direction::to_device:
      return "->";
    case Direction::to_application:
      return "<-";
    case Direction::proxy:
      break;
  }
  return "--";
}

}  // namespace

const char* direction_name(Direction direction) noexcept {
  switch (direction) {
    case Direction::to_device:
      return "to_device";
    case Direction::to_application:
      return "to_application";
    case Direction::proxy:
      break;
  }
  return "proxy";
}

const char* kind_name(EventKind kind) noexcept {
  switch (kind) {
    case EventKind::command:
      return "command";
    case EventKind::reply:
      return "reply";
    case EventKind::answer:
      return "answer";
    case EventKind::unsolicited:
      return "unsolicited";
    case EventKind::timeout:
      return "timeout";
    case EventKind::line:
      return "line";
    case EventKind::port:
      return "port";
    case EventKind::device:
      return "device";
    case EventKind::started:
      return "started";
    case EventKind::stopped:
      return "stopped";
  }
  return "unknown";
}

std::string EventFormatter::raw_hex(const TraceEvent& event) const {
  std::string text;
  std::size_t range = 0;
  for (std::size_t i = 0; i < event.raw.size(); ++i) {
    while (range < event.card_ranges.size() && event.card_ranges[range].second <= i) ++range;
    const bool masked = !show_ && range < event.card_ranges.size() && event.card_ranges[range].first <= i;
    if (!text.empty()) text.push_back(' ');
    text += masked ? std::string("..") : common::hex_byte(event.raw[i]);
  }
  return text;
}

std::string EventFormatter::track_text(const TrackData& track) const {
  std::string text = "track " + std::to_string(track.track) + " ";
  if (show_) return text + (track.characters ? quoted(track.data) : "[" + hex_pairs(track.data) + "]");
  if (track.data.empty()) return text + "empty";
  const std::string unit = track.characters ? " char" : " byte";
  return text + std::to_string(track.data.size()) + unit + (track.data.size() == 1 ? "" : "s") + " #" +
         mask_.short_hash(track.data);
}

std::string EventFormatter::text_line(const TraceEvent& event) const {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%10.3f", event.time_ms);
  const std::string time = time_ == TimeMode::wall ? local_time_text(event.wall) : stamp;
  std::string line = time + "  " + arrow(event.direction) + "  ";
  std::string body = event.name;
  if (!event.arguments.empty()) body += " " + event.arguments;
  std::string tracks;
  for (const TrackData& track : event.tracks) tracks += (tracks.empty() ? "" : ", ") + track_text(track);
  if (!tracks.empty()) body += (body.empty() ? "" : ": ") + tracks;
  if (!event.outcome.empty()) body += (body.empty() ? "" : (tracks.empty() ? ": " : "; ")) + event.outcome;
  line += body;
  if (event.answer_ms) line += "  (" + ms_text(*event.answer_ms) + ")";
  if (event.breaks_protocol()) {
    line += std::string(body.empty() ? "" : "  ") + "!! " + event.problem;
    if (!event.raw.empty()) line += " [" + raw_hex(event) + "]";
  }
  return line;
}

std::string EventFormatter::json_line(const TraceEvent& event) const {
  Json object;
  object["time_ms"] = rounded_ms(event.time_ms);
  if (time_ == TimeMode::wall) object["time"] = iso_local_time_text(event.wall);
  object["direction"] = direction_name(event.direction);
  object["event"] = kind_name(event.kind);
  if (!event.name.empty()) object["name"] = event.name;
  if (!event.arguments.empty()) object["arguments"] = event.arguments;
  if (!event.outcome.empty()) object["outcome"] = event.outcome;
  if (event.status) object["status"] = *event.status;
  if (!event.tracks.empty()) {
    Json tracks = Json::array();
    for (const TrackData& track : event.tracks) {
      Json item{{"track", track.track}, {"length", track.data.size()}};
      if (show_) {
        if (track.characters) item["text"] = latin1_to_utf8(track.data);
        item["hex"] = hex_pairs(track.data);
      } else if (!track.data.empty()) {
        item["hash"] = mask_.short_hash(track.data);
      }
      tracks.push_back(std::move(item));
    }
    object["tracks"] = std::move(tracks);
  }
  if (event.answer_ms) object["answer_ms"] = rounded_ms(*event.answer_ms);
  object["break"] = event.breaks_protocol();
  if (event.breaks_protocol()) object["problem"] = event.problem;
  if (!event.raw.empty()) object["hex"] = raw_hex(event);
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavex::trace
