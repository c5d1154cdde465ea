// SPDX-License-Identifier: MIT
// What the device's commands take, in one place for every front end: the
// tool's options, the station's requests and the batch engine check each
// value against these before anything is sent, so that nothing reaches the
// device cut to fit (the library sends only an int's low 8 bits) and no wait
// is armed that the library's milliseconds cannot say.
#pragma once

#include <optional>
#include <string>

namespace tavex::batch {

// A setting (a BPI selection, bits per character, leading zeros) goes to the
// device as one argument byte.
inline constexpr int min_setting_value = 0;
inline constexpr int max_setting_value = 255;

// The tracks of a card, numbered from 1, as an erase names them.
inline constexpr int first_track = 1;
inline constexpr int last_track = 3;

// How long a card operation waits for its swipe, in seconds: at least long
// enough for the arming to reach the device, at most a day.
inline constexpr double min_card_timeout_s = 0.05;
inline constexpr double max_card_timeout_s = 86400;
inline constexpr double default_card_timeout_s = 20;

// Why seconds is not a card operation's time-out (not a number, infinite, or
// outside min_card_timeout_s to max_card_timeout_s), or nothing when it is.
std::optional<std::string> card_timeout_problem(double seconds);

// "from 0.05 to 86400 seconds", for messages.
std::string card_timeout_range();

// A time-out that card_timeout_problem passed, in the library's milliseconds.
int card_timeout_ms(double seconds);

// The same check on milliseconds, for callers that hold them already.
std::optional<std::string> card_timeout_ms_problem(int milliseconds);

}  // namespace tavex::batch
