// SPDX-License-Identifier: MIT
// What every build's journal shares, with or without SQLite.
#include "job_journal.h"

#include "journal_columns.h"

#include "sha256.h"

namespace tavex::job {

const char* phase_word(Phase phase) noexcept {
  switch (phase) {
    case Phase::pending:
      return "pending";
    case Phase::armed:
      return "armed";
    case Phase::written:
      return "written";
    case Phase::done:
      return "done";
  }
  return "pending";
}

Phase phase_of_word(const std::string& word) {
  for (const Phase phase : {Phase::pending, Phase::armed, Phase::written, Phase::done}) {
    if (word == phase_word(phase)) return phase;
  }
  return Phase::pending;
}

std::optional<batch::RowState> state_of_word(const std::string& word) {
#define TAVEX_JOB_STATE_OF_WORD(name, text, meaning) \
  if (word == text) return batch::RowState::name;
  TAVEX_BATCH_ROW_STATES(TAVEX_JOB_STATE_OF_WORD)
#undef TAVEX_JOB_STATE_OF_WORD
  return std::nullopt;
}

std::string differing_text(const std::vector<int>& tracks) {
  std::string text;
  for (const int track : tracks) text += (text.empty() ? "" : " ") + std::to_string(track);
  return text;
}

std::vector<int> differing_of_text(const std::string& text) {
  std::vector<int> tracks;
  for (const char c : text) {
    if (c >= '1' && c <= '3') tracks.push_back(c - '0');
  }
  return tracks;
}

std::string row_digest(const std::string& salt, const batch::BatchRow& row) {
  std::string text = salt + "\n" + std::to_string(row.number) + "\n";
  for (const std::string& track : row.tracks) text += track + '\x1f';
  if (row.problem) text += "\x1e" + *row.problem;
  return common::sha256_hex(text);
}

}  // namespace tavex::job
