// SPDX-License-Identifier: MIT
// Tracks in the API's JSON: character tracks as strings (each byte the code
// point of the same value, ISO 8859-1, so that any track is valid JSON and
// comes back as its bytes), raw tracks as hex byte pairs ("1B 73 3F").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "card_encoder.h"
#include "handle_encoder.h"

namespace tavex::station {

nlohmann::ordered_json text_tracks_json(const batch::Tracks& tracks);
nlohmann::ordered_json hex_tracks_json(const batch::RawTracks& tracks);

// From the request's "tracks": an array of up to three strings. False with
// problem set for anything else (a member that is not a string, a character
// above U+00FF, malformed hex).
bool text_tracks_of(const nlohmann::ordered_json& request, batch::Tracks& tracks, std::string& problem);
bool raw_tracks_of(const nlohmann::ordered_json& request, batch::RawTracks& tracks, std::string& problem);

}  // namespace tavex::station
