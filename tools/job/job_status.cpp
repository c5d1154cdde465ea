// SPDX-License-Identifier: MIT
#include "job_status.h"

#include "batch_words.h"

namespace tavex::job {

std::string status_word(const JournalRow& row) {
  switch (row.phase) {
    case Phase::armed:
      return batch::row_state_word(batch::RowState::uncertain);
    case Phase::written:
      return batch::row_state_word(batch::RowState::written);
    case Phase::pending:
      return "to do";
    case Phase::done:
      break;
  }
  return batch::row_state_word(row.result.state);
}

JobStatus job_status(const JournalSummary& summary) {
  JobStatus status;
  for (const JournalRow& row : summary.rows) {
    const std::string word = status_word(row);
    ++status.counts[word];
    if (row.phase == Phase::armed) status.uncertain.push_back(row);
    if (!row.port.empty() && row.phase != Phase::pending) ++status.encoders[row.port][word];
  }
  const std::size_t recorded = summary.rows.size();
  if (summary.row_count > recorded) status.counts["to do"] += summary.row_count - recorded;
  return status;
}

}  // namespace tavex::job
