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

#include <atomic>
#include <map>
#include <mutex>

#include "journal_columns.h"
#include "journal_postgres_identity.h"
#include "journal_postgres_rows.h"
#include "journal_postgres_schema.h"
#include "tool_error.h"

namespace tavex::job {

namespace {

using postgres::Connection;
using postgres::fresh_token;
using postgres::Result;
using postgres::row_columns;
using postgres::row_of;
using tool::ToolError;

// A station is named by its host unless --station says otherwise.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
  return name;
}

// The tokens of claims as a PostgreSQL array literal.
std::string token_array(const std::map<std::size_t, std::string>& claims) {
  std::string tokens = "{";
  for (const auto& [number, token] : claims) tokens += token + ",";
  if (tokens.size() > 1) tokens.pop_back();
  return tokens + "}";
}

class PostgresJournal final : public Journal {
 public:
  PostgresJournal(const std::string& url, const std::string& name, const std::string& station, const JobIdentity& job,
                  std::chrono::seconds lease)
      : db_(url),
        renewals_(url),
        name_(name),
        station_(station.empty() ? host_name() : station),
        lease_("interval '" + std::to_string(lease.count()) + " seconds'"),
        renew_every_(std::chrono::duration_cast<std::chrono::milliseconds>(lease) / 4) {
    postgres::check_schema(db_);
    postgres::check_job_file(db_, name_, job);
    path_ = db_.where() + ", job " + name_;
  }

  bool shared() const noexcept override { return true; }
  const std::string& path() const noexcept override { return path_; }

  // Every row as recorded. The station holds none of them by this: a row of
  // an earlier run of this station comes back through claim_uncertain or
  // claim once its lease has run out, as any other station's would.
  std::vector<JournalRow> rows() const override {
    std::lock_guard lock(mutex_);
    Result result(db_.run(std::string("SELECT ") + row_columns + " FROM tavex_row WHERE job = $1 ORDER BY number",
                          {name_.c_str()}, "cannot be read"));
    std::vector<JournalRow> rows;
    for (int i = 0; i < result.rows(); ++i) {
      rows.push_back(row_of(result, i, station_));
      if (rows.back().phase != Phase::done && !holds(rows.back().number)) rows.back().port = foreign(result, i);
    }
    return rows;
  }

  std::optional<JournalRow> claim(const std::string& port) override {
    return take("phase = 'pending' AND (lease_until IS NULL OR lease_until < now()) AND number >= " +
                    std::to_string(first_row_.load()),
                port);
  }

  std::optional<JournalRow> claim_uncertain(const std::string& port) override {
    return take("phase IN ('armed', 'written') AND lease_until < now()", port);
  }

  Outlook outlook() const override {
    std::lock_guard lock(mutex_);
    Result result(
        db_.run("SELECT number, phase, state, lease_until IS NOT NULL AND lease_until >= now(), claim FROM tavex_row "
                "WHERE job = $1 AND phase <> 'done' ORDER BY number",
                {name_.c_str()}, "cannot be read"));
    Outlook outlook;
    for (int i = 0; i < result.rows(); ++i) {
      const std::size_t number = std::stoul(result.text(i, 0));
      const bool live = result.text(i, 3) == "t";
      const bool ours = own_claim(number, result.text(i, 4));
      if (ours) continue;  // the book knows its own
      // --start-row: a free row before it is the other stations' to take.
      if (number < first_row_ && result.text(i, 1) == "pending") continue;
      if (!live) {
        ++(result.text(i, 1) == "pending" ? outlook.free : outlook.lapsed);
      } else if (result.text(i, 2) == batch::row_state_word(batch::RowState::uncertain)) {
        outlook.uncertain.push_back(number);
      } else {
        outlook.elsewhere.push_back(number);
      }
    }
    return outlook;
  }

  void claim_from(std::size_t first_row) override { first_row_ = first_row; }

  void record(const JournalRow& row) override {
    std::lock_guard lock(mutex_);
    const std::string number = std::to_string(row.number);
    const std::string result = std::to_string(row.result.result);
    const std::string differing = differing_text(row.result.differing_tracks);
    const std::string token = claim_of(row.number);
    // A pending row's claim may run out: only a step on a row this station
    // still holds is recorded. A row put back or done is held no more.
    Result done(
        db_.run("UPDATE tavex_row SET phase = $3, encoder = $4, state = $5, result = $6, differing = $7, detail = $8, "
                "updated = now(), lease_until = CASE WHEN $3 IN ('pending', 'done') THEN NULL ELSE lease_until END, "
                "claim = CASE WHEN $3 = 'pending' THEN NULL ELSE claim END "
                "WHERE job = $1 AND number = $2 AND station = $9 AND claim = $10 AND "
                "(phase <> 'pending' OR lease_until > now())",
                {name_.c_str(), number.c_str(), phase_word(row.phase), row.port.c_str(),
                 batch::row_state_word(row.result.state), result.c_str(), differing.c_str(), row.result.detail.c_str(),
                 station_.c_str(), token.c_str()},
                "cannot be written"));
    if (std::string(PQcmdTuples(done.get)) != "1") {
      forget(row.number);
      throw ClaimLost("row " + number + " of the job " + name_ + " is no longer this station's (" + station_ + ") in " +
                      db_.where() +
                      ": its claim ran out and another station may hold it; nothing more is sent for it here");
    }
    if (row.phase == Phase::pending || row.phase == Phase::done) forget(row.number);
  }

  std::chrono::milliseconds renew_every() const noexcept override { return renew_every_; }

  // On a connection of its own, so that a renewal never waits behind an
  // encoder's step, nor a step behind a renewal.
  void renew() override {
    std::lock_guard lock(renewing_);
    const std::string tokens = token_array(held());
    if (tokens == "{}") return;
    PQclear(renewals_.run("UPDATE tavex_row SET lease_until = now() + " + lease_ +
                              " WHERE job = $1 AND station = $2 AND claim = ANY($3::text[]) AND phase <> 'done'",
                          {name_.c_str(), station_.c_str(), tokens.c_str()}, "cannot be written"));
  }

  bool reconnect() override {
    {
      std::scoped_lock lock(mutex_, renewing_);
      if (!db_.reset() || !renewals_.reset()) return false;
    }
    try {
      renew();
    } catch (const ToolError&) {
      return false;  // not back after all: tried again later
    }
    return true;
  }

  std::vector<std::size_t> claims_lost() override {
    std::lock_guard lock(mutex_);
    const std::map<std::size_t, std::string> claims = held();
    std::string numbers = "{";
    for (const auto& [number, token] : claims) numbers += std::to_string(number) + ",";
    if (numbers.size() > 1) numbers.pop_back();
    numbers += "}";
    Result result(db_.run("SELECT number, claim, station FROM tavex_row WHERE job = $1 AND number = ANY($2::integer[])",
                          {name_.c_str(), numbers.c_str()}, "cannot be read"));
    std::vector<std::size_t> lost;
    for (int i = 0; i < result.rows(); ++i) {
      const std::size_t number = std::stoul(result.text(i, 0));
      if (result.text(i, 2) == station_ && own_claim(number, result.text(i, 1))) continue;
      lost.push_back(number);
      forget(number);
    }
    return lost;
  }

 private:
  // Claims the first row that condition picks, for port: as recorded, its
  // port naming the holder it was taken from.
  std::optional<JournalRow> take(const std::string& condition, const std::string& port) {
    std::lock_guard lock(mutex_);
    const std::string token = fresh_token();
    Result result(db_.run(
        "WITH picked AS (SELECT number, station AS was_station, encoder AS was_encoder FROM tavex_row "
        "WHERE job = $1 AND " +
            condition +
            " ORDER BY number LIMIT 1 FOR UPDATE SKIP LOCKED) "
            "UPDATE tavex_row AS t SET station = $2, encoder = $3, claim = $4, lease_until = now() + " +
            lease_ +
            ", updated = now() FROM picked WHERE t.job = $1 AND t.number = picked.number "
            "RETURNING t.number, t.phase, picked.was_station, picked.was_encoder, t.state, t.result, t.differing, "
            "t.detail",
        {name_.c_str(), station_.c_str(), port.c_str(), token.c_str()}, "cannot be written"));
    if (result.rows() == 0) return std::nullopt;
    JournalRow row = row_of(result, 0, std::string(1, '\0'));  // the holder's name always
    std::lock_guard claims(claims_lock_);
    claims_[row.number] = token;
    return row;
  }

  static std::string foreign(const Result& result, int i) {
    return result.text(i, 2).empty() ? std::string() : result.text(i, 2) + ":" + result.text(i, 3);
  }

  std::map<std::size_t, std::string> held() const {
    std::lock_guard claims(claims_lock_);
    return claims_;
  }
  bool holds(std::size_t number) const {
    std::lock_guard claims(claims_lock_);
    return claims_.count(number) != 0;
  }
  bool own_claim(std::size_t number, const std::string& token) const {
    std::lock_guard claims(claims_lock_);
    const auto found = claims_.find(number);
    return found != claims_.end() && found->second == token;
  }
  std::string claim_of(std::size_t number) const {
    std::lock_guard claims(claims_lock_);
    const auto found = claims_.find(number);
    return found == claims_.end() ? std::string() : found->second;
  }
  void forget(std::size_t number) {
    std::lock_guard claims(claims_lock_);
    claims_.erase(number);
  }

  mutable Connection db_;
  Connection renewals_;
  std::string name_;
  std::string station_;
  std::string lease_;
  std::chrono::milliseconds renew_every_;
  std::string path_;
  std::atomic<std::size_t> first_row_{1};  // --start-row: no claim below it

  mutable std::mutex mutex_;  // db_
  std::mutex renewing_;       // renewals_
  mutable std::mutex claims_lock_;
  std::map<std::size_t, std::string> claims_;  // the rows this station holds, by number: their claim tokens
};

}  // namespace

std::unique_ptr<Journal> open_database_journal(const std::string& url, const std::string& name,
                                               const std::string& station, const JobIdentity& job,
                                               std::chrono::seconds lease) {
  return std::make_unique<PostgresJournal>(url, name, station, job, lease);
}

}  // namespace tavex::job
