// SPDX-License-Identifier: MIT
// What became of a card operation, in words a user can act on: the same for
// the tool, the batch engine and the station. "Written: tracks 1 and 2"
// rather than the success status; a refusal says the device refused, its
// status, and what to try; a link failure says what to check.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavex::batch {

enum class CardAction { read, write, erase };

// How a call met the device, which decides what a link failure means.
enum class CallKind {
  send_only,    // the frame is written and no reply is read
  fixed_reply,  // the frame is written and a reply of fixed size is read at once
  poll,         // an answer to an armed card operation is collected
};

// "track 2", "tracks 1 and 3", "tracks 1, 2 and 3"; "no tracks" for none.
std::string track_list(const std::vector<int>& tracks);

// "Written: tracks 1 and 2", "Read: tracks 1, 2 and 3", "Erased: track 3":
// the tracks written (those sent with data), read (those that came back with
// data; "Read: the card is blank" when none did) or erased.
std::string success_words(CardAction action, const std::vector<int>& tracks);

// An operation the device refused with a status other than its success,
// after the checks before sending had passed: "the device refused the write
// (device status 0x39 (\"9\")): " and what the user can try.
std::string refusal_words(CardAction action, int status);

// What a negative result code means for a call of the given kind, such as
// "no answer from the device within 1.0 s, or only part of one (is it
// connected and powered, and set to the --baud rate given?)".
std::string failure_words(int result, CallKind kind, std::size_t reply_bytes = 2);

// The words of a card operation's failure below zero, with the link test
// that begins it: "no answer from the device to the link test: ...".
std::string card_failure_words(int result);

}  // namespace tavex::batch
