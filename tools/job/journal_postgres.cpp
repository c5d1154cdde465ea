// SPDX-License-Identifier: MIT
// The journal on PostgreSQL, shared by every station of a job. Each step is
// one statement, so its own short transaction, committed before the call
// returns: armed is on the server before the frame goes out. Rows are
// claimed with FOR UPDATE SKIP LOCKED, so two stations never take the same
// one, and each claim carries a token and a lease: a row never armed goes
// back to the pool when its lease ends, and a station may arm a row only
// while its own claim holds, so a station that lost its lease (it stalled,
// or lost the database) cannot arm a row that another has taken since.
#include <libpq-fe.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <random>

#include "job_journal.h"
#include "sha256.h"
#include "tool_error.h"

namespace tavex::job {

namespace {

using tool::ExitCode;
using tool::ToolError;

constexpr int schema_version = 1;
constexpr const char* lease = "interval '120 seconds'";

constexpr const char* schema =
    "CREATE TABLE tavex_schema(version integer NOT NULL);"
    "CREATE TABLE tavex_job(name text PRIMARY KEY, card_list text NOT NULL, file_sha256 text NOT NULL, "
    "row_count integer NOT NULL, salt text NOT NULL, card_bytes bytea NOT NULL, "
    "created timestamptz NOT NULL DEFAULT now());"
    "CREATE TABLE tavex_row(job text NOT NULL REFERENCES tavex_job(name) ON DELETE CASCADE, "
    "number integer NOT NULL, sha256 text NOT NULL, phase text NOT NULL DEFAULT 'pending', "
    "station text NOT NULL DEFAULT '', encoder text NOT NULL DEFAULT '', claim text, lease_until timestamptz, "
    "state text NOT NULL DEFAULT 'not run', result integer NOT NULL DEFAULT 0, differing text NOT NULL DEFAULT '', "
    "detail text NOT NULL DEFAULT '', updated timestamptz, PRIMARY KEY(job, number));"
    "CREATE INDEX tavex_row_free ON tavex_row(job, number) WHERE phase = 'pending';";

std::string conninfo_of(const std::string& journal) {
  if (journal.rfind("postgresql://", 0) == 0 || journal.rfind("postgres://", 0) == 0) return journal;
  return journal.substr(journal.find(':') + 1);
}

// The server and database in words, never the password.
std::string describe(const std::string& journal) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo_of(journal).c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? error : "no memory";
    PQfreemem(error);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw ToolError(ExitCode::usage, "the journal is not a PostgreSQL connection string libpq reads: " + why);
  }
  std::map<std::string, std::string> given;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr && *option->val != '\0') given[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  if (given.count("password") != 0) {
    throw ToolError(ExitCode::usage,
                    "the PostgreSQL journal's connection string carries a password: leave it out (it would show "
                    "in the process list and the shell's history) and give it in PGPASSWORD or ~/.pgpass");
  }
  const auto value = [&](const char* key, const char* otherwise) {
    const auto found = given.find(key);
    return found == given.end() ? std::string(otherwise) : found->second;
  };
  return "the PostgreSQL journal (database " + value("dbname", "of the user") + " on " +
         value("host", "the local socket") + (given.count("port") != 0 ? ":" + given["port"] : std::string()) + ")";
}

class Connection {
 public:
  explicit Connection(const std::string& journal) : where_(describe(journal)) {
    conn_ = PQconnectdb(conninfo_of(journal).c_str());
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) fail("cannot be reached");
  }
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& where() const noexcept { return where_; }

  // One statement with its parameters as text (a null pointer: NULL).
  PGresult* run(const std::string& sql, const std::vector<const char*>& values, const char* doing) {
    PGresult* result =
        PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const std::string why = PQresultErrorMessage(result);
      PQclear(result);
      fail(doing, why);
    }
    return result;
  }
  // Statements without parameters, several at once.
  void exec(const std::string& sql, const char* doing) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const std::string why = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(doing, why);
  }

  [[noreturn]] void fail(const char* doing, std::string why = {}) const {
    if (why.empty()) why = conn_ == nullptr ? "no memory" : PQerrorMessage(conn_);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw ToolError(ExitCode::failure, where_ + " " + doing + ": " + why);
  }

 private:
  std::string where_;
  PGconn* conn_ = nullptr;
};

struct Result {
  explicit Result(PGresult* result) : get(result) {}
  ~Result() { PQclear(get); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  std::string text(int row, int column) const { return PQgetvalue(get, row, column); }
  int rows() const { return PQntuples(get); }
  PGresult* get;
};

void check_schema(Connection& db) {
  Result found(db.run("SELECT to_regclass('tavex_schema') IS NOT NULL", {}, "cannot be read"));
  if (found.text(0, 0) != "t") {
    throw ToolError(ExitCode::usage,
                    db.where() + " has no tavex-msr schema: make it with tavex-msr job init --journal URL");
  }
  Result version(db.run("SELECT max(version) FROM tavex_schema", {}, "cannot be read"));
  if (std::atoi(version.text(0, 0).c_str()) > schema_version) {
    throw ToolError(ExitCode::usage, db.where() + " holds a later version of the tavex-msr schema (" +
                                         version.text(0, 0) + "): use the tavex-msr that made it");
  }
}

std::string fresh_token() {
  std::random_device random;
  std::string token;
  static constexpr char digits[] = "0123456789abcdef";
  for (int part = 0; part < 4; ++part) {
    const std::uint32_t bits = random();
    for (int shift = 28; shift >= 0; shift -= 4) token += digits[(bits >> shift) & 0xF];
  }
  return token;
}

std::optional<batch::RowState> state_of_word(const std::string& word) {
#define TAVEX_JOB_STATE_OF_WORD(name, text, meaning) \
  if (word == text) return batch::RowState::name;
  TAVEX_BATCH_ROW_STATES(TAVEX_JOB_STATE_OF_WORD)
#undef TAVEX_JOB_STATE_OF_WORD
  return std::nullopt;
}

Phase phase_of_word(const std::string& word) {
  for (const Phase phase : {Phase::pending, Phase::armed, Phase::written, Phase::done}) {
    if (word == phase_word(phase)) return phase;
  }
  return Phase::pending;
}

std::string differing_text(const std::vector<int>& tracks) {
  std::string text;
  for (const int track : tracks) text += (text.empty() ? "" : " ") + std::to_string(track);
  return text;
}

// The columns "number, phase, station, encoder, state, result, differing,
// detail" of row i; a row of another station names it before its encoder
// (with no station given, every claimed row does).
JournalRow row_of(const Result& result, int i, const std::string& station) {
  JournalRow row;
  row.number = static_cast<std::size_t>(std::stoul(result.text(i, 0)));
  row.phase = phase_of_word(result.text(i, 1));
  const std::string held_by = result.text(i, 2);
  row.port = held_by.empty()      ? std::string()
             : held_by == station ? result.text(i, 3)
                                  : held_by + ":" + result.text(i, 3);
  row.result.number = row.number;
  row.result.state = state_of_word(result.text(i, 4)).value_or(batch::RowState::not_run);
  row.result.result = std::atoi(result.text(i, 5).c_str());
  for (const char c : result.text(i, 6)) {
    if (c >= '1' && c <= '3') row.result.differing_tracks.push_back(c - '0');
  }
  row.result.detail = result.text(i, 7);
  return row;
}

// The card list's bytes travel as hex: any bytes, no binary parameters.
std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    hex += digits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

std::string bytes_of_hex(const std::string& hex) {
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>((nibble(hex[i]) << 4) | nibble(hex[i + 1]));
  }
  return bytes;
}

// A station is named by its host unless --station says otherwise.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
  return name;
}

constexpr const char* row_columns = "number, phase, station, encoder, state, result, differing, detail";

class PostgresJournal final : public Journal {
 public:
  PostgresJournal(const std::string& url, const std::string& name, const std::string& station, const JobIdentity& job)
      : db_(url), name_(name), station_(station.empty() ? host_name() : station) {
    check_schema(db_);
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

bool is_database_journal(const std::string& journal) {
  return journal.rfind("postgresql:", 0) == 0 || journal.rfind("postgres:", 0) == 0;
}

bool database_journal_supported() noexcept { return true; }

void init_database_journal(const std::string& url) {
  Connection db(url);
  db.exec("BEGIN", "cannot be written");
  db.exec("SELECT pg_advisory_xact_lock(1414944322)", "cannot be written");  // one init at a time
  Result found(db.run("SELECT to_regclass('tavex_schema') IS NOT NULL", {}, "cannot be read"));
  if (found.text(0, 0) != "t") {
    db.exec(schema, "cannot be made");
    db.exec("INSERT INTO tavex_schema(version) VALUES(" + std::to_string(schema_version) + ")", "cannot be made");
  } else {
    check_schema(db);
  }
  db.exec("COMMIT", "cannot be written");
}

void create_database_job(const std::string& url, const std::string& name, const JobIdentity& job,
                         const std::string& card_bytes) {
  init_database_journal(url);
  Connection db(url);
  const std::string salt = fresh_token();
  const std::string file_sha256 = common::sha256_hex(salt + ":" + job.file_sha256);
  const std::string count = std::to_string(job.rows->size());
  db.exec("BEGIN", "cannot be written");
  Result taken(db.run("SELECT 1 FROM tavex_job WHERE name = $1 FOR UPDATE", {name.c_str()}, "cannot be read"));
  if (taken.rows() != 0) {
    throw ToolError(ExitCode::usage, db.where() + " already has a job " + name +
                                         ": give the stations that name to work it, or load this one under another");
  }
  const std::string bytes = hex_of(card_bytes);
  const std::vector<const char*> values{name.c_str(),  job.card_list.c_str(), file_sha256.c_str(),
                                        count.c_str(), salt.c_str(),          bytes.c_str()};
  PQclear(
      db.run("INSERT INTO tavex_job(name, card_list, file_sha256, row_count, salt, card_bytes) "
             "VALUES($1, $2, $3, $4, $5, decode($6, 'hex'))",
             values, "cannot be written"));
  std::string numbers = "{";
  std::string digests = "{";
  for (const batch::BatchRow& row : *job.rows) {
    numbers += std::to_string(row.number) + ",";
    digests += row_digest(salt, row) + ",";
  }
  numbers.back() = '}';
  digests.back() = '}';
  if (job.rows->empty()) numbers = digests = "{}";
  PQclear(
      db.run("INSERT INTO tavex_row(job, number, sha256) SELECT $1, n, d FROM unnest($2::integer[], $3::text[]) "
             "AS t(n, d)",
             {name.c_str(), numbers.c_str(), digests.c_str()}, "cannot be written"));
  db.exec("COMMIT", "cannot be written");
}

DatabaseJob read_database_job(const std::string& url, const std::string& name) {
  Connection db(url);
  check_schema(db);
  Result found(db.run("SELECT card_list, encode(card_bytes, 'hex') FROM tavex_job WHERE name = $1", {name.c_str()},
                      "cannot be read"));
  if (found.rows() == 0) {
    throw ToolError(ExitCode::usage, db.where() + " has no job " + name +
                                         ": load it first with tavex-msr job create --journal URL --job " + name +
                                         " FILE.csv");
  }
  return DatabaseJob{found.text(0, 0), bytes_of_hex(found.text(0, 1))};
}

JournalSummary read_database_journal(const std::string& url, const std::string& name) {
  Connection db(url);
  check_schema(db);
  db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "cannot be read");  // one moment of the job
  Result job(db.run("SELECT card_list, file_sha256, row_count FROM tavex_job WHERE name = $1", {name.c_str()},
                    "cannot be read"));
  if (job.rows() == 0) {
    throw ToolError(ExitCode::usage,
                    db.where() + " has no job " + name + ": see the jobs with SELECT name FROM tavex_job");
  }
  JournalSummary summary;
  summary.card_list = job.text(0, 0);
  summary.file_sha256 = job.text(0, 1);
  summary.row_count = static_cast<std::size_t>(std::stoul(job.text(0, 2)));
  Result rows(db.run(std::string("SELECT ") + row_columns + " FROM tavex_row WHERE job = $1 ORDER BY number",
                     {name.c_str()}, "cannot be read"));
  for (int i = 0; i < rows.rows(); ++i) summary.rows.push_back(row_of(rows, i, std::string(1, '\0')));
  Result recent(
      db.run("SELECT count(*) FROM tavex_row WHERE job = $1 AND phase = 'done' AND "
             "updated > now() - interval '1 minute'",
             {name.c_str()}, "cannot be read"));
  summary.done_last_minute = static_cast<std::size_t>(std::stoul(recent.text(0, 0)));
  db.exec("COMMIT", "cannot be read");
  return summary;
}

std::unique_ptr<Journal> open_database_journal(const std::string& url, const std::string& name,
                                               const std::string& station, const JobIdentity& job) {
  return std::make_unique<PostgresJournal>(url, name, station, job);
}

}  // namespace tavex::job
