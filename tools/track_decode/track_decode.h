// SPDX-License-Identifier: MIT
// Decoding the tracks of payment and similar cards: track 1 (format B) and
// track 2 of ISO/IEC 7813 into their fields, the account number's Luhn check,
// and a plain answer for a track that does not follow that layout. Shared by
// `tavex-msr read --decode` and the station's page. Pure functions: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavex::track_decode {

// The fields of a track that follows the financial layout. A field the card
// leaves out (the layout allows a separator in place of the expiry date or the
// service code) is empty.
struct FinancialFields {
  std::string account_number;  // 1 to 19 digits
  std::string name;            // track 1 only, as recorded ("SMITH/JOHN")
  std::string expiry;          // YYMM, or empty
  std::string service_code;    // 3 digits, or empty
  std::string discretionary;   // whatever follows, possibly empty
  bool luhn_valid = false;     // the account number passes the Luhn check
};

enum class Layout {
  blank,      // the track holds nothing
  financial,  // fields holds the fields
  other,      // not a financial card layout; reason says where it departs
};

struct DecodedTrack {
  Layout layout = Layout::blank;
  FinancialFields fields;  // meaningful for Layout::financial only
  std::string reason;      // for Layout::other: "the account number holds a letter", ...
};

// Track 1, as the reader hands it over (without sentinels; a leading "%" and a
// trailing "?" are accepted and dropped too).
DecodedTrack decode_track1(std::string_view track);

// Track 2, likewise (a leading ";" and a trailing "?" are dropped).
DecodedTrack decode_track2(std::string_view track);

// True when digits is a non-empty string of decimal digits whose Luhn (mod 10)
// check digit, the last one, is right.
bool luhn_valid(std::string_view digits);

// The account number for logs: its first 6 and last 4 digits, "*" between
// ("411111******1111"). A number of 10 digits or fewer keeps only its last 4
// visible, and one of 4 or fewer is masked whole, so that no more than 10 of
// its digits and never all of them appear.
std::string mask_account_number(std::string_view digits);

}  // namespace tavex::track_decode
