// SPDX-License-Identifier: MIT
#include "outcome_words.h"

#include <cstdio>

#include "tavexmsr_device.h"

namespace tavex::batch {

namespace {

const char* done_word(CardAction action) {
  switch (action) {
    case CardAction::read:
      return "Read";
    case CardAction::write:
      return "Written";
    case CardAction::erase:
      return "Erased";
  }
  return "Done";
}

const char* action_name(CardAction action) {
  switch (action) {
    case CardAction::read:
      return "read";
    case CardAction::write:
      return "write";
    case CardAction::erase:
      return "erase";
  }
  return "operation";
}

// What to try once the checks before sending passed and the device still
// refused: its settings, the card, the swipe.
const char* what_to_try(CardAction action) {
  switch (action) {
    case CardAction::read:
      return "swipe the card again, steadily and in one go; a card written at other bits per character or density "
             "than the device's reads only at those (tavex-msr set)";
    case CardAction::write:
      return "the tracks passed the checks, so check the device's settings (tavex-msr set --bpc, --bpi: a long "
             "track may not fit at a low density), swipe again, or try another card";
    case CardAction::erase:
      return "swipe the card again, or try another card";
  }
  return "try again";
}

// How long a receive waits for a reply of reply_bytes bytes, as the library's
// time-outs make it.
std::string receive_wait_text(std::size_t reply_bytes) {
  char text[32];
  const std::size_t waited_ms = std::size_t{MSR_RECEIVE_TIMEOUT_MS} + MSR_RECEIVE_TIMEOUT_PER_BYTE_MS * reply_bytes;
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(waited_ms) / 1000.0);
  return text;
}

std::string link_failure_text(CallKind kind, std::size_t reply_bytes) {
  switch (kind) {
    case CallKind::send_only:
      return "the command could not be written to the port (the device is gone, or the write timed out)";
    case CallKind::fixed_reply:
      return "no answer from the device within " + receive_wait_text(reply_bytes) +
             ", or only part of one (is it connected and powered, and set to the --baud rate given?)";
    case CallKind::poll:
      break;
  }
  return "the device's answer stopped arriving part way, or the port failed (was the device unplugged?)";
}

}  // namespace

std::string track_list(const std::vector<int>& tracks) {
  if (tracks.empty()) return "no tracks";
  std::string text = tracks.size() == 1 ? "track " : "tracks ";
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    if (index > 0) text += index + 1 == tracks.size() ? " and " : ", ";
    text += std::to_string(tracks[index]);
  }
  return text;
}

std::string success_words(CardAction action, const std::vector<int>& tracks) {
  if (action == CardAction::read && tracks.empty()) return "Read: the card is blank";
  return std::string(done_word(action)) + ": " + track_list(tracks);
}

std::string refusal_words(CardAction action, int status) {
  return std::string("the device refused the ") + action_name(action) + " (" + msr_result_text(status) +
         "): " + what_to_try(action);
}

std::string failure_words(int result, CallKind kind, std::size_t reply_bytes) {
  switch (result) {
    case MSR_LINK_ERROR:
      return link_failure_text(kind, reply_bytes);
    case MSR_REPLY_ERROR:
      return "the reply broke the protocol's layout (is this the right device, at the right --baud rate?)";
    default:
      return msr_result_text(result);
  }
}

std::string card_failure_words(int result) { return failure_words(result, CallKind::fixed_reply); }

}  // namespace tavex::batch
