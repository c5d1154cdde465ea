// SPDX-License-Identifier: MIT
#include "json_tracks.h"

#include <cstdio>

#include "hex_bytes.h"

namespace tavex::station {

namespace {

using Json = nlohmann::ordered_json;

std::string latin1_to_utf8(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

// UTF-8 of code points up to U+00FF back to their bytes; false for others.
bool utf8_to_latin1(const std::string& text, std::string& bytes) {
  bytes.clear();
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
    } else if ((lead == 0xC2 || lead == 0xC3) && index + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[++index]);
      bytes += static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

template <typename Convert>
bool tracks_of(const Json& request, Convert convert, std::string& problem) {
  if (!request.contains("tracks") || !request["tracks"].is_array() || request["tracks"].empty() ||
      request["tracks"].size() > 3) {
    problem = "\"tracks\" must be an array of one to three strings";
    return false;
  }
  const Json& tracks = request["tracks"];
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    if (!tracks[index].is_string()) {
      problem = "track " + std::to_string(index + 1) + " is not a string";
      return false;
    }
    if (!convert(index, tracks[index].get<std::string>())) return false;
  }
  return true;
}

}  // namespace

Json text_tracks_json(const batch::Tracks& tracks) {
  Json json = Json::array();
  for (const std::string& track : tracks) json.push_back(latin1_to_utf8(track));
  return json;
}

Json hex_tracks_json(const batch::RawTracks& tracks) {
  Json json = Json::array();
  for (const batch::RawTrack& track : tracks) {
    std::string hex;
    char pair[4];
    for (const unsigned char byte : track) {
      std::snprintf(pair, sizeof pair, hex.empty() ? "%02X" : " %02X", byte);
      hex += pair;
    }
    json.push_back(hex);
  }
  return json;
}

bool text_tracks_of(const Json& request, batch::Tracks& tracks, std::string& problem) {
  return tracks_of(
      request,
      [&](std::size_t index, const std::string& text) {
        if (utf8_to_latin1(text, tracks[index])) return true;
        problem = "track " + std::to_string(index + 1) + " holds a character above U+00FF, which a track cannot carry";
        return false;
      },
      problem);
}

bool raw_tracks_of(const Json& request, batch::RawTracks& tracks, std::string& problem) {
  return tracks_of(
      request,
      [&](std::size_t index, const std::string& text) {
        // The one grammar of hex text (msr_parse_hex), as the tool and the page read it.
        common::HexParse parsed = common::parse_hex_pairs(text);
        if (parsed.refused_at) {
          problem = "track " + std::to_string(index + 1) + ": hex text: " + parsed.problem +
                    " (hex is byte pairs such as \"1B 73 3F\")";
          return false;
        }
        tracks[index].assign(parsed.bytes.begin(), parsed.bytes.end());
        if (tracks[index].size() > 255) {
          problem = "track " + std::to_string(index + 1) + " has more than 255 bytes";
          return false;
        }
        return true;
      },
      problem);
}

}  // namespace tavex::station
