// SPDX-License-Identifier: MIT
// Decoded tracks as JSON, for `read --decode --json` and the station's API.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "track_decode.h"

namespace tavex::track_decode {

// {"layout": "financial", "account_number": "...", "account_number_masked": "411111******1111",
//  "luhn_valid": true, "name": "...", "expiry": "2512", "service_code": "101", "discretionary": "..."}
// (name on track 1 only); {"layout": "blank"}; {"layout": "other", "reason": "..."}.
nlohmann::ordered_json decoded_json(const DecodedTrack& decoded, bool with_name);

// {"track1": {...}, "track2": {...}} for the first two tracks of a card read
// as characters.
nlohmann::ordered_json decode_card_json(const std::string& track1, const std::string& track2);

// Human lines, one per field, without a newline after the last ("  account number 4111 1111 1111 1111 (Luhn check
// passes)").
std::string decoded_text(const DecodedTrack& decoded, bool with_name, const std::string& indent);

}  // namespace tavex::track_decode
