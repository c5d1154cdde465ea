// SPDX-License-Identifier: MIT
// The journal of the station's batches, the tool's (job_journal.h): with
// `serve --journal FILE` every batch's progress is recorded in an SQLite
// file before each frame goes out, so that a station killed and started
// again resumes the batch when its card list is posted again, with nothing
// written twice; with `serve --journal postgresql://... --job NAME` the
// station works a job loaded in the database, beside the tool's batches and
// other stations. The journal keeps hashes of the card list and its rows,
// never their tracks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job_journal.h"
#include "station_service.h"

namespace tavex::station {

struct StationJournal {
  std::string journal;  // the file, or the database's connection string; empty: none
  std::string job;      // the job's name, on PostgreSQL
  std::string station;  // this station's name in its claims; empty: the host's
  bool shared() const noexcept { return !job.empty(); }
};

// Checks the options as `serve` gets them; the problem in words, or empty.
std::string journal_options_problem(const StationJournal& options);

// A journal opened for a batch, or the refusal of the batch (nothing sent).
struct JournalOpening {
  std::unique_ptr<job::Journal> journal;
  std::optional<ApiAnswer> refusal;
};

// The local journal for the batch job. The journal of another batch is
// replaced when that batch is finished (every row done: none can be written
// twice) or replace is set; otherwise the batch is refused 409 in words that
// name the batch the journal holds.
JournalOpening open_local_journal(const StationJournal& options, const job::JobIdentity& job, bool replace);

// The shared job's card list, as it was loaded; the refusal when it cannot
// be read.
struct SharedCardList {
  std::string card_bytes;
  std::string card_list;  // its name when it was loaded
  std::optional<ApiAnswer> refusal;
};
SharedCardList read_shared_card_list(const StationJournal& options);
JournalOpening open_shared_journal(const StationJournal& options, const job::JobIdentity& job);

// What the page shows between batches of the batch a local journal holds:
// its card list's words, the counts of its rows and its uncertain rows;
// null when there is no journal or it holds no batch yet.
Json journal_json(const StationJournal& options);

// GET /api/job: the shared job's status as `tavex-msr job status` reads it:
// the counts of its rows, per station and encoder, the rows per minute and
// the uncertain rows.
ApiAnswer shared_job_status(const StationJournal& options);

}  // namespace tavex::station
