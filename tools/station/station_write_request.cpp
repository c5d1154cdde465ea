// SPDX-License-Identifier: MIT
// The tracks of a write as the station takes them, and the check of them
// alone (POST /api/check), so that the page says what a write would refuse
// while the operator types, by the very rules the write is held to.
#include <optional>

#include "json_tracks.h"
#include "request_fields.h"
#include "station_service.h"
#include "track_checks.h"

namespace tavex::station {

namespace {

// Three empty raw tracks leave nothing to write, as three empty character
// tracks do (batch::write_problem).
std::optional<std::string> raw_write_problem(const batch::RawTracks& tracks) {
  if (tracks[0].empty() && tracks[1].empty() && tracks[2].empty()) {
    return "all three tracks are empty: there is nothing to write";
  }
  return std::nullopt;
}

}  // namespace

std::optional<ApiAnswer> StationService::read_write_tracks(RequestFields& fields, const Json& body,
                                                           WriteTracks& tracks) const {
  tracks.raw = fields.flag("raw").value_or(false);
  // Characters the tracks' bits per character do not record, sent anyway.
  tracks.force = fields.flag("force").value_or(false);
  fields.member("tracks");  // read below, by the tracks' own rules
  if (!fields.complete()) return ApiAnswer{400, fields.refusal()};
  if (tracks.raw ? raw_tracks_of(body, tracks.bytes, tracks.problem)
                 : text_tracks_of(body, tracks.text, tracks.problem)) {
    const std::optional<std::string> refusal =
        tracks.raw ? raw_write_problem(tracks.bytes) : batch::write_problem(tracks.text, character_rules(tracks.force));
    tracks.problem = refusal.value_or("");
  }
  return std::nullopt;
}

ApiAnswer StationService::check_write(const Json& body) const {
  RequestFields fields(body);
  card_request_of(fields);  // the write's own members, held to the write's rules
  WriteTracks tracks;
  if (std::optional<ApiAnswer> refused = read_write_tracks(fields, body, tracks)) return *refused;
  // Each character track by itself as well, for the words beside its field.
  Json each = Json::array();
  const batch::CharacterRules rules = character_rules(tracks.force);
  for (std::size_t index = 0; index < tracks.text.size(); ++index) {
    std::optional<std::string> problem;
    if (!tracks.raw && !tracks.text[index].empty()) {
      batch::Tracks alone;
      alone[index] = tracks.text[index];
      problem = batch::write_problem(alone, rules);
    }
    each.push_back(problem ? Json(*problem) : Json(nullptr));
  }
  const Json problem = tracks.problem.empty() ? Json(nullptr) : Json(tracks.problem);
  return {200, Json{{"ok", tracks.problem.empty()}, {"problem", problem}, {"tracks", each}}};
}

}  // namespace tavex::station
