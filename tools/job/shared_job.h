// SPDX-License-Identifier: MIT
// The rows a station works of a job on a PostgreSQL journal, the same for
// `batch --journal URL --job NAME [FILE.csv]` and a station that serves the
// job: the station's own copy of the card list when one is given (opening
// the journal checks that it is the file loaded, naming the first row that
// differs), else the card list as job create loaded it. A hash-only job
// keeps no rows on the server, so every station gives its copy.
#pragma once

#include <string>
#include <vector>

#include "batch_csv.h"

namespace tavex::job {

struct SharedJobRows {
  std::string card_list;   // the file given, or "the job NAME"
  std::string card_bytes;  // what the journal knows the job by
  std::vector<batch::BatchRow> rows;
};

// Throws tool::ToolError in words: no such job, a hash-only job without
// file (saying what to give: read_database_job refuses it, for every
// caller), a card list that does not read.
SharedJobRows shared_job_rows(const std::string& url, const std::string& name, const std::string& file);

// A numbered run as the card list that job create loads and the stations
// know it by: a header and a row of CSV fields per card. A station that
// makes the run again (a hash-only run) gets the same bytes from the same
// options (--date included).
std::string card_list_of_run(const std::vector<batch::BatchRow>& rows);

}  // namespace tavex::job
