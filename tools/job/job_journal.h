// SPDX-License-Identifier: MIT
// The journal of a batch job: a database beside the results file (or where
// --journal says) that records each row's progress before the next frame goes
// to the device, so that a job killed at any moment resumes without writing a
// card twice. It keeps no track data: the card list's path, a SHA-256 of the
// file and of each row, and per row where it is, on which port, and the
// outcome in words. Builds without SQLite have no journal (journal_supported).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch_engine.h"
#include "tool_error.h"

namespace tavex::job {

// Where a row is. armed: its write was about to go out, or went out, on
// port, and no answer was recorded: the card may or may not hold the row.
// written: the device answered the write with success; the read-back (with
// --verify) had not been recorded. done: result is the row's outcome.
// pending rows may carry the outcome of an attempt that did not write the
// card (no swipe came, the link failed before the write was armed).
enum class Phase { pending, armed, written, done };

const char* phase_word(Phase phase) noexcept;

struct JournalRow {
  std::size_t number = 0;
  Phase phase = Phase::pending;
  std::string port;
  batch::RowResult result;
};

// What makes a job itself: its card list and what that file held.
struct JobIdentity {
  std::string card_list;    // the path given
  std::string file_sha256;  // of the whole file's bytes
  const std::vector<batch::BatchRow>* rows = nullptr;
  bool verify = false;
};

// A row's digest, keyed by the journal's own random salt so that equal rows
// of two jobs do not share one and no table made beforehand looks a track up.
std::string row_digest(const std::string& salt, const batch::BatchRow& row);

class Journal {
 public:
  virtual ~Journal() = default;
  // The rows recorded so far, by number; a new journal has none.
  virtual std::vector<JournalRow> rows() const = 0;
  // Records row and commits it to the disk before returning. Throws
  // tool::ToolError (failure) when it cannot: the job must not go on.
  virtual void record(const JournalRow& row) = 0;
  // Where it is, for messages.
  virtual const std::string& path() const noexcept = 0;

  // A journal shared by several stations (on a database server) hands out
  // its rows one claim at a time instead of the book queueing them all.
  virtual bool shared() const noexcept { return false; }
  // Claims the next free row for the encoder at port, with a lease: the
  // row as recorded, or nothing when no row is free. Throws as record does.
  virtual std::optional<JournalRow> claim(const std::string& /*port*/) { return std::nullopt; }
  // Claims the next uncertain row of a lost holder (armed, or written and not
  // read back, its lease run out) for the encoder at port; its port names
  // where its write was cut off.
  virtual std::optional<JournalRow> claim_uncertain(const std::string& /*port*/) { return std::nullopt; }
  // --start-row on a shared journal: this station claims no row before
  // first_row (other stations do); its own uncertain rows it still settles.
  virtual void claim_from(std::size_t /*first_row*/) {}
  // What is left of the job that this station cannot claim now.
  struct Outlook {
    std::size_t free = 0;                // pending, claimable at once (another call won the race)
    std::size_t lapsed = 0;              // armed, their holder's lease run out: claim_uncertain takes them
    std::vector<std::size_t> elsewhere;  // held under another holder's live lease, and may still come free
    std::vector<std::size_t> uncertain;  // armed, waiting for an operator's swipe at their holder
  };
  virtual Outlook outlook() const { return {}; }

  // A shared journal's upkeep, on a thread of the caller's: the leases of the
  // rows this station holds renewed every renew_every() (zero: no leases),
  // and the server reached again after JournalUnreachable.
  virtual std::chrono::milliseconds renew_every() const noexcept { return std::chrono::milliseconds(0); }
  virtual void renew() {}
  // True once the server answers again; the leases are renewed then.
  virtual bool reconnect() { return true; }
  // Once reconnected: the rows this station held whose claim another
  // station took meanwhile (the station holds them no more).
  virtual std::vector<std::size_t> claims_lost() { return {}; }
};

// Thrown by a shared journal when its server cannot be reached: nothing was
// recorded, or the commit's answer was lost; the step may be tried again
// once reconnect() succeeds.
class JournalUnreachable : public tool::ToolError {
 public:
  explicit JournalUnreachable(const std::string& words) : ToolError(tool::ExitCode::failure, words) {}
};

// Thrown by a shared journal's record when the row is no longer this
// station's: its lease ran out and another station claimed it.
class ClaimLost : public tool::ToolError {
 public:
  explicit ClaimLost(const std::string& words) : ToolError(tool::ExitCode::failure, words) {}
};

// Whether this build has the journal (SQLite); without it, open_journal and
// read_journal throw ToolError in words.
bool journal_supported() noexcept;

// Opens the journal at path for job, making it when there is none. Throws
// tool::ToolError: usage when it is another job's (another card list, or this
// one changed since: the first row that differs is named) or not a journal;
// failure when it is in use by another run or cannot be written.
std::unique_ptr<Journal> open_journal(const std::string& path, const JobIdentity& job);

// What `job status` shows: the job and its rows, read without changing it.
struct JournalSummary {
  std::string card_list;
  std::string file_sha256;
  std::size_t row_count = 0;
  bool verify = false;
  std::vector<JournalRow> rows;
  // A shared journal's: the rows finished in the last minute, at every station.
  std::optional<std::size_t> done_last_minute;
};
JournalSummary read_journal(const std::string& path);

// The journal on PostgreSQL, shared by the stations of a job: a journal
// named "postgresql://..." or "postgres://..." (a libpq URI), or
// "postgresql:" and a libpq key=value connection string. A password in it is
// refused (it would show in the process list and the shell's history): it
// comes from PGPASSWORD or ~/.pgpass.
bool is_database_journal(const std::string& journal);
// Whether this build has it (libpq); without it, the calls below throw
// ToolError in words.
bool database_journal_supported() noexcept;
// Makes the schema when there is none; refuses a later version's.
void init_database_journal(const std::string& url);
// Loads a job once: its card list's bytes, its rows' digests, every row to do.
// Refuses a name already taken. With no card_bytes, a hash-only job: the
// server keeps the file's and the rows' digests only, and every station
// gives its own copy of the card list.
// station_roles may read its card list (job create --grant-station); each is
// granted what a station needs, as grant_station_role does.
void create_database_job(const std::string& url, const std::string& name, const JobIdentity& job,
                         const std::string& card_bytes, const std::vector<std::string>& station_roles = {});
// Grants role what a station needs to work jobs: claim rows, record their
// steps, read the status; no DDL, no loading or deleting jobs, and only the
// card lists of the jobs loaded for it. Returns the statements run. Throws
// ToolError in words when there is no such role or the caller may not grant.
std::vector<std::string> grant_station_role(const std::string& url, const std::string& role);
// A job's card list as it was loaded, for a station that works it.
// Throws ToolError (usage) in words for a hash-only job (the station gives
// its own copy of the file) and for a card list this role may not read.
struct DatabaseJob {
  std::string card_list;
  std::string card_bytes;
};
DatabaseJob read_database_job(const std::string& url, const std::string& name);
// What `job status` shows of a job on PostgreSQL; each row's port is
// "station:encoder".
JournalSummary read_database_journal(const std::string& url, const std::string& name);
// How long a claim holds without renewal: a station renews its leases every
// quarter of it while it runs, so a lease runs out only when the station died
// or lost the database that long.
inline constexpr std::chrono::seconds default_lease{60};
// Opens job name for this station (its name in the claims: the host's, or
// --station). The rows of job must be those loaded.
std::unique_ptr<Journal> open_database_journal(const std::string& url, const std::string& name,
                                               const std::string& station, const JobIdentity& job,
                                               std::chrono::seconds lease = default_lease);

}  // namespace tavex::job
