// SPDX-License-Identifier: MIT
// The claims of the PostgreSQL journal: a station's rows, one at a time.
// Each step is one statement, so its own short transaction, committed before
// the call returns: armed is on the server before the frame goes out. Rows
// are claimed with FOR UPDATE SKIP LOCKED, so two stations never take the
// same one, and each claim carries a token and a lease: a row never armed
// goes back to the pool when its lease ends, and a station may arm a row
// only while its own claim holds, so a station that lost its lease (it
// stalled, or lost the database) cannot arm a row that another has taken
// since.
#include <unistd.h>

#include <map>
#include <mutex>

#include "journal_postgres_rows.h"
#include "journal_postgres_schema.h"
#include "sha256.h"
#include "tool_error.h"

namespace tavex::job {

namespace {

using postgres::Connection;
using postgres::differing_text;
using postgres::fresh_token;
using postgres::Result;
using postgres::row_columns;
using postgres::row_of;
using tool::ExitCode;
using tool::ToolError;

constexpr const char* lease = "interval '120 seconds'";

// A station is named by its host unless --station says otherwise.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
  return name;
}

class PostgresJournal final : public Journal {
 public:
  PostgresJournal(const std::string& url, const std::string& name, const std::string& station, const JobIdentity& job)
      : db_(url), name_(name), station_(station.empty() ? host_name() : station) {
    postgres::check_schema(db_);
    Result found(db_.run("SELECT file_sha256, salt, row_count FROM tavex_job WHERE name = $1", {name_.c_str()},
                         "cannot be read"));
    if (found.rows() == 0) {
      throw ToolError(ExitCode::usage, db_.where() + " has no job " + name_ +
                                           ": load it first with tavex-msr job create --journal URL --job " + name_ +
                                           " FILE.csv");
    }
    if (found.text(0, 0) != common::sha256_hex(found.text(0, 1) + ":" + job.file_sha256)) {
      throw ToolError(ExitCode::usage, "the card list given is not the one of the job " + name_ + " in " + db_.where() +
                                           ": give the job's own card list");
    }
    path_ = db_.where() + ", job " + name_;
  }

  bool shared() const noexcept override { return true; }
  const std::string& path() const noexcept override { return path_; }

  std::vector<JournalRow> rows() const override {
    std::lock_guard lock(mutex_);
    Result result(
        db_.run(std::string("SELECT ") + row_columns + ", claim FROM tavex_row WHERE job = $1 ORDER BY number",
                {name_.c_str()}, "cannot be read"));
    std::vector<JournalRow> rows;
    for (int i = 0; i < result.rows(); ++i) {
      rows.push_back(row_of(result, i, station_));
      if (result.text(i, 2) == station_) claims_[rows.back().number] = result.text(i, 8);
    }
    return rows;
  }

  std::optional<JournalRow> claim(const std::string& port) override {
    std::lock_guard lock(mutex_);
    const std::string token = fresh_token();
    Result result(db_.run(
        std::string("UPDATE tavex_row SET station = $2, encoder = $3, claim = $4, lease_until = now() + ") + lease +
            ", updated = now() WHERE job = $1 AND number = (SELECT number FROM tavex_row WHERE job = $1 AND "
            "phase = 'pending' AND (lease_until IS NULL OR lease_until < now()) ORDER BY number LIMIT 1 "
            "FOR UPDATE SKIP LOCKED) RETURNING " +
            row_columns,
        {name_.c_str(), station_.c_str(), port.c_str(), token.c_str()}, "cannot be written"));
    if (result.rows() == 0) return std::nullopt;
    JournalRow row = row_of(result, 0, station_);
    claims_[row.number] = token;
    return row;
  }

  void record(const JournalRow& row) override {
    std::lock_guard lock(mutex_);
    const std::string number = std::to_string(row.number);
    const std::string result = std::to_string(row.result.result);
    const std::string differing = differing_text(row.result.differing_tracks);
    const auto held = claims_.find(row.number);
    const char* token = held == claims_.end() ? "" : held->second.c_str();
    // A pending row's claim may run out: only a step on a row this station
    // still holds is recorded.
    Result done(
        db_.run("UPDATE tavex_row SET phase = $3, encoder = $4, state = $5, result = $6, differing = $7, detail = $8, "
                "updated = now(), lease_until = CASE WHEN $3 = 'pending' THEN NULL ELSE lease_until END "
                "WHERE job = $1 AND number = $2 AND station = $9 AND claim = $10 AND "
                "(phase <> 'pending' OR lease_until > now())",
                {name_.c_str(), number.c_str(), phase_word(row.phase), row.port.c_str(),
                 batch::row_state_word(row.result.state), result.c_str(), differing.c_str(), row.result.detail.c_str(),
                 station_.c_str(), token},
                "cannot be written"));
    if (std::string(PQcmdTuples(done.get)) != "1") {
      throw ToolError(ExitCode::failure, "row " + number + " of the job " + name_ + " is no longer this station's (" +
                                             station_ + ") in " + db_.where() +
                                             ": its claim ran out and another station may hold it; nothing more is "
                                             "sent for it here");
    }
    if (row.phase == Phase::pending) claims_.erase(row.number);
  }

 private:
  mutable Connection db_;
  std::string name_;
  std::string station_;
  std::string path_;
  mutable std::mutex mutex_;
  mutable std::map<std::size_t, std::string> claims_;  // the rows this station holds, by number
};

}  // namespace

std::unique_ptr<Journal> open_database_journal(const std::string& url, const std::string& name,
                                               const std::string& station, const JobIdentity& job) {
  return std::make_unique<PostgresJournal>(url, name, station, job);
}

}  // namespace tavex::job
