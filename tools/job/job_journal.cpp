// SPDX-License-Identifier: MIT
// What every build's journal shares, with or without SQLite.
#include "job_journal.h"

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

std::string row_digest(const std::string& salt, const batch::BatchRow& row) {
  std::string text = salt + "\n" + std::to_string(row.number) + "\n";
  for (const std::string& track : row.tracks) text += track + '\x1f';
  if (row.problem) text += "\x1e" + *row.problem;
  return common::sha256_hex(text);
}

}  // namespace tavex::job
