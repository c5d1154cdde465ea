// SPDX-License-Identifier: MIT
// A job's status counted from its journal, one way for every front end: the
// station's GET /api/job and `tavex-msr job status` show the same figures.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "job_journal.h"

namespace tavex::job {

// A row's word in a status: its outcome, or where it stopped.
std::string status_word(const JournalRow& row);

struct JobStatus {
  // The job's rows by word; rows not yet recorded count as "to do".
  std::map<std::string, std::size_t> counts;
  // The rows whose write was cut off (armed), in the journal's order.
  std::vector<JournalRow> uncertain;
  // Per station and encoder ("station:port"), the rows each has taken, by word.
  std::map<std::string, std::map<std::string, std::size_t>> encoders;
};

JobStatus job_status(const JournalSummary& summary);

}  // namespace tavex::job
