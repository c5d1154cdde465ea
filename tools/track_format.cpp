// SPDX-License-Identifier: MIT
#include "track_format.h"

#include <cstdio>

#include "hex_bytes.h"
#include "result_words.h"
#include "tavexmsr.h"

namespace tavex::tool {

using common::hex_byte;

std::string escape_bytes(const Bytes& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) {
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      text += "\\x" + hex_byte(byte);
    }
  }
  return text;
}

std::string hex_bytes(const Bytes& bytes) { return common::hex_pairs(bytes); }

std::string latin1_to_utf8(const Bytes& bytes) {
  std::string text;
  for (const unsigned char byte : bytes) {
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

Json status_json(std::uint8_t status) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(status));
  Json json;
  json["value"] = status;
  json["hex"] = hex;
  json["ok"] = status == MSR_STATUS_OK;
  json["meaning"] = explain_status(status);
  return json;
}

Json tracks_json(const TrackSet& set) {
  Json tracks = Json::array();
  for (std::size_t index = 0; index < set.tracks.size(); ++index) {
    const Bytes& bytes = set.tracks[index];
    Json track;
    track["track"] = index + 1;
    track["length"] = bytes.size();
    if (set.mode == TrackSet::Mode::characters) track["text"] = latin1_to_utf8(bytes);
    track["hex"] = hex_bytes(bytes);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

void print_tracks(Report& report, const TrackSet& set, const std::string& indent) {
  for (std::size_t index = 0; index < set.tracks.size(); ++index) {
    const Bytes& bytes = set.tracks[index];
    const std::string label = indent + "Track " + std::to_string(index + 1);
    if (bytes.empty()) {
      report.line(label + ": (empty)");
    } else if (set.mode == TrackSet::Mode::characters) {
      report.line(label + ": " + escape_bytes(bytes));
    } else {
      report.line(label + " (" + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte): " : " bytes): ") +
                  hex_bytes(bytes));
    }
  }
}

void print_status(Report& report, std::uint8_t status) { report.line("Status: " + explain_status(status)); }

void print_outcome(Report& report, std::uint8_t status, batch::CardAction action, const std::vector<int>& tracks) {
  if (status == MSR_STATUS_OK) {
    report.line(batch::success_words(action, tracks));
  } else {
    print_status(report, status);
  }
}

std::vector<int> tracks_with_data(const TrackSet& set) {
  std::vector<int> tracks;
  for (std::size_t index = 0; index < set.tracks.size(); ++index) {
    if (!set.tracks[index].empty()) tracks.push_back(static_cast<int>(index + 1));
  }
  return tracks;
}

void report_card(Report& report, const TrackSet& set, bool show_tracks, batch::CardAction action) {
  if (report.json()) {
    report.doc()["mode"] = set.mode == TrackSet::Mode::raw ? "raw" : "characters";
    report.doc()["status"] = status_json(set.status);
    report.doc()["tracks"] = tracks_json(set);
    return;
  }
  if (show_tracks) print_tracks(report, set);
  print_outcome(report, set.status, action, tracks_with_data(set));
}

}  // namespace tavex::tool
