// SPDX-License-Identifier: MIT
// The journal in SQLite. WAL mode with synchronous=FULL: each step is its own
// transaction, and FULL syncs the write-ahead log at every commit, so that a
// step that returned survives a power cut as well as a kill; with NORMAL the
// last commits before a power cut may be lost, and a lost "armed" would let
// a card be written twice. Exclusive locking keeps a second run off a journal
// in use (the lock dies with the process), and WAL needs no shared-memory
// file then.
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <random>

#include "job_journal.h"
#include "journal_columns.h"
#include "row_difference.h"
#include "sha256.h"
#include "tool_error.h"

namespace tavex::job {

namespace {

using tool::ExitCode;
using tool::ToolError;

// "TVJB" in the file's header: this is a journal of tavex-msr's.
constexpr int application_id = 0x54564A42;
constexpr int format_version = 1;

constexpr const char* schema =
    "CREATE TABLE job(id INTEGER PRIMARY KEY CHECK (id = 1), card_list TEXT NOT NULL, "
    "file_sha256 TEXT NOT NULL, row_count INTEGER NOT NULL, verify INTEGER NOT NULL, salt TEXT NOT NULL);"
    "CREATE TABLE row_digest(number INTEGER PRIMARY KEY, sha256 TEXT NOT NULL);"
    "CREATE TABLE row_state(number INTEGER PRIMARY KEY, phase TEXT NOT NULL, port TEXT NOT NULL, "
    "state TEXT NOT NULL, result INTEGER NOT NULL, differing TEXT NOT NULL, detail TEXT NOT NULL);";

class Database {
 public:
  Database(const std::string& path, int flags) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) fail("cannot be opened");
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const noexcept { return db_; }
  const std::string& path() const noexcept { return path_; }

  void exec(const std::string& sql, const char* doing) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(doing);
  }
  long long integer(const std::string& sql, const char* doing) {
    sqlite3_stmt* statement = prepare(sql, doing);
    const long long value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    return value;
  }
  sqlite3_stmt* prepare(const std::string& sql, const char* doing) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(doing);
    return statement;
  }

  [[noreturn]] void fail(const char* doing) const {
    const int code = db_ == nullptr ? SQLITE_CANTOPEN : sqlite3_errcode(db_);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
      throw ToolError(ExitCode::failure, "the journal " + path_ +
                                             " is in use by another run of this job (each journal is worked by "
                                             "one run at a time); let it end, or stop it first");
    }
    if (code == SQLITE_NOTADB) {
      throw ToolError(ExitCode::usage, path_ + " is not a journal: give the journal of this job, or a new path");
    }
    throw ToolError(ExitCode::failure,
                    "the journal " + path_ + " " + doing + ": " + (db_ == nullptr ? "no memory" : sqlite3_errmsg(db_)));
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

std::string text_column(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

std::vector<JournalRow> load_rows(Database& db) {
  sqlite3_stmt* statement = db.prepare(
      "SELECT number, phase, port, state, result, differing, detail FROM row_state ORDER BY number", "cannot be read");
  std::vector<JournalRow> rows;
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
    JournalRow row;
    row.number = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
    row.phase = phase_of_word(text_column(statement, 1));
    row.port = text_column(statement, 2);
    row.result.number = row.number;
    row.result.state = state_of_word(text_column(statement, 3)).value_or(batch::RowState::not_run);
    row.result.result = sqlite3_column_int(statement, 4);
    row.result.differing_tracks = differing_of_text(text_column(statement, 5));
    row.result.detail = text_column(statement, 6);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  if (stepped != SQLITE_DONE) db.fail("cannot be read");
  return rows;
}

// The file's digest as kept: salted as the rows' are.
std::string file_digest(const std::string& salt, const std::string& file_sha256) {
  return common::sha256_hex(salt + ":" + file_sha256);
}

// The journal's job, checked against this one: the same card list, unchanged.
void check_same_job(Database& db, const JobIdentity& job) {
  sqlite3_stmt* statement = db.prepare("SELECT card_list, file_sha256, row_count, salt FROM job", "cannot be read");
  if (sqlite3_step(statement) != SQLITE_ROW) {
    sqlite3_finalize(statement);
    throw ToolError(ExitCode::usage, db.path() + " is not a journal: give the journal of this job, or a new path");
  }
  const std::string card_list = text_column(statement, 0);
  const std::string file_sha256 = text_column(statement, 1);
  const auto row_count = static_cast<std::size_t>(sqlite3_column_int64(statement, 2));
  const std::string salt = text_column(statement, 3);
  sqlite3_finalize(statement);
  if (file_sha256 == file_digest(salt, job.file_sha256)) return;
  std::vector<RowDigest> digests;
  statement = db.prepare("SELECT number, sha256 FROM row_digest ORDER BY number", "cannot be read");
  while (sqlite3_step(statement) == SQLITE_ROW) {
    digests.emplace_back(static_cast<std::size_t>(sqlite3_column_int64(statement, 0)), text_column(statement, 1));
  }
  sqlite3_finalize(statement);
  const std::string which = first_difference(salt, digests, row_count, *job.rows);
  throw ToolError(ExitCode::usage,
                  "the journal " + db.path() + " is of the card list " + card_list + " as it was, and " +
                      job.card_list + " has changed since (" + which +
                      "): the job cannot resume against another file. Put the file back as it was, or give "
                      "another --journal to start a new job");
}

// 128 random bits in hex.
std::string fresh_salt() {
  std::random_device random;
  std::string salt;
  for (int part = 0; part < 4; ++part) {
    const std::uint32_t bits = random();
    static constexpr char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) salt += digits[(bits >> shift) & 0xF];
  }
  return salt;
}

void create_job(Database& db, const JobIdentity& job) {
  const std::vector<batch::BatchRow>& rows = *job.rows;
  const std::string salt = fresh_salt();
  db.exec(schema, "cannot be made");
  sqlite3_stmt* statement =
      db.prepare("INSERT INTO job(id, card_list, file_sha256, row_count, verify, salt) VALUES(1, ?, ?, ?, ?, ?)",
                 "cannot be made");
  sqlite3_bind_text(statement, 1, job.card_list.c_str(), -1, SQLITE_TRANSIENT);
  const std::string file_sha256 = file_digest(salt, job.file_sha256);
  sqlite3_bind_text(statement, 2, file_sha256.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 3, static_cast<sqlite3_int64>(rows.size()));
  sqlite3_bind_int(statement, 4, job.verify ? 1 : 0);
  sqlite3_bind_text(statement, 5, salt.c_str(), -1, SQLITE_TRANSIENT);
  const int inserted = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (inserted != SQLITE_DONE) db.fail("cannot be made");
  statement = db.prepare("INSERT INTO row_digest(number, sha256) VALUES(?, ?)", "cannot be made");
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::string digest = row_digest(salt, rows[index]);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(rows[index].number));
    sqlite3_bind_text(statement, 2, digest.c_str(), -1, SQLITE_TRANSIENT);
    const int stepped = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (stepped != SQLITE_DONE) {
      sqlite3_finalize(statement);
      db.fail("cannot be made");
    }
  }
  sqlite3_finalize(statement);
  db.exec("PRAGMA application_id = " + std::to_string(application_id) +
              "; PRAGMA user_version = " + std::to_string(format_version),
          "cannot be made");
}

// Opens path as a journal: a new one is marked as tavex-msr's; another
// SQLite database, or a later format, is refused.
void check_kind(Database& db) {
  const long long id = db.integer("PRAGMA application_id", "cannot be read");
  const long long version = db.integer("PRAGMA user_version", "cannot be read");
  if (id != application_id || version > format_version) {
    throw ToolError(ExitCode::usage, db.path() +
                                         " is not a journal of this version of tavex-msr: give the "
                                         "journal of this job, or a new path");
  }
}

class SqliteJournal final : public Journal {
 public:
  SqliteJournal(const std::string& path, const JobIdentity& job)
      : db_(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX) {
    sqlite3_busy_timeout(db_.handle(), 0);
    db_.exec("PRAGMA locking_mode = EXCLUSIVE", "cannot be opened");
    if (db_.integer("PRAGMA application_id", "cannot be read") == 0 &&
        db_.integer("SELECT count(*) FROM sqlite_master", "cannot be read") > 0) {
      throw ToolError(ExitCode::usage, path + " is not a journal: give the journal of this job, or a new path");
    }
    db_.exec("PRAGMA journal_mode = WAL", "cannot be opened");
    db_.exec("PRAGMA synchronous = FULL", "cannot be opened");
    db_.exec("BEGIN IMMEDIATE", "cannot be opened");  // takes the lock for as long as this run lasts
    if (db_.integer("SELECT count(*) FROM sqlite_master", "cannot be read") == 0) {
      create_job(db_, job);
    } else {
      check_kind(db_);
      check_same_job(db_, job);
    }
    db_.exec("COMMIT", "cannot be written");
    rows_ = load_rows(db_);
    record_ = db_.prepare(
        "INSERT OR REPLACE INTO row_state(number, phase, port, state, result, differing, detail) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        "cannot be written");
  }
  ~SqliteJournal() override { sqlite3_finalize(record_); }

  std::vector<JournalRow> rows() const override { return rows_; }
  const std::string& path() const noexcept override { return db_.path(); }

  // Group commit: the steps that come while one commit is on its way to the
  // disk go together in the next, so that several encoders share one sync
  // instead of queueing for one each. Each returns once its own is on the disk.
  void record(const JournalRow& row) override {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++queued_;
    waiting_.push_back(row);
    while (committed_ < ticket && !failure_) {
      if (committing_) {
        synced_.wait(lock);
        continue;
      }
      committing_ = true;
      std::vector<JournalRow> rows;
      rows.swap(waiting_);
      const std::uint64_t last = queued_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        commit(rows);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      committing_ = false;
      if (failure) failure_ = failure;
      committed_ = last;
      synced_.notify_all();
    }
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void commit(const std::vector<JournalRow>& rows) {
    db_.exec("BEGIN IMMEDIATE", "cannot be written");
    for (const JournalRow& row : rows) {
      const std::string differing = differing_text(row.result.differing_tracks);
      sqlite3_bind_int64(record_, 1, static_cast<sqlite3_int64>(row.number));
      sqlite3_bind_text(record_, 2, phase_word(row.phase), -1, SQLITE_STATIC);
      sqlite3_bind_text(record_, 3, row.port.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(record_, 4, batch::row_state_word(row.result.state), -1, SQLITE_STATIC);
      sqlite3_bind_int(record_, 5, row.result.result);
      sqlite3_bind_text(record_, 6, differing.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(record_, 7, row.result.detail.c_str(), -1, SQLITE_TRANSIENT);
      const int stepped = sqlite3_step(record_);
      sqlite3_reset(record_);
      if (stepped != SQLITE_DONE) {
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        db_.fail("cannot be written");
      }
    }
    db_.exec("COMMIT", "cannot be written");
  }

  Database db_;
  std::vector<JournalRow> rows_;
  sqlite3_stmt* record_ = nullptr;
  std::mutex mutex_;
  std::condition_variable synced_;
  std::vector<JournalRow> waiting_;
  std::uint64_t queued_ = 0;     // steps given
  std::uint64_t committed_ = 0;  // steps on the disk
  bool committing_ = false;
  std::exception_ptr failure_;  // once a commit failed, every step fails
};

}  // namespace

bool journal_supported() noexcept { return true; }

std::unique_ptr<Journal> open_journal(const std::string& path, const JobIdentity& job) {
  return std::make_unique<SqliteJournal>(path, job);
}

JournalSummary read_journal(const std::string& path) {
  Database db(path, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(db.handle(), 0);
  db.exec("BEGIN", "cannot be read");
  if (db.integer("SELECT count(*) FROM sqlite_master", "cannot be read") == 0) {
    throw ToolError(ExitCode::usage, path + " is not a journal: give the journal of a batch job");
  }
  check_kind(db);
  JournalSummary summary;
  sqlite3_stmt* statement = db.prepare("SELECT card_list, file_sha256, row_count, verify FROM job", "cannot be read");
  if (sqlite3_step(statement) == SQLITE_ROW) {
    summary.card_list = text_column(statement, 0);
    summary.file_sha256 = text_column(statement, 1);
    summary.row_count = static_cast<std::size_t>(sqlite3_column_int64(statement, 2));
    summary.verify = sqlite3_column_int(statement, 3) != 0;
  }
  sqlite3_finalize(statement);
  summary.rows = load_rows(db);
  db.exec("COMMIT", "cannot be read");
  return summary;
}

}  // namespace tavex::job
