// SPDX-License-Identifier: MIT
// The schema of the PostgreSQL journal and the loading of a job: its card
// list's bytes, its rows' salted digests, and every row to do.
#include "journal_postgres_schema.h"

#include "journal_postgres_roles.h"

#include <cstdlib>

#include "sha256.h"
#include "tool_error.h"

namespace tavex::job {

using postgres::Connection;
using postgres::Result;
using tool::ExitCode;
using tool::ToolError;

namespace {

constexpr int schema_version = 2;  // 2: the station roles' grants (journal_postgres_roles.h)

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

}  // namespace

void postgres::check_schema(Connection& db) {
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
  if (std::atoi(version.text(0, 0).c_str()) < schema_version) {
    throw ToolError(ExitCode::usage, db.where() + " holds an earlier version of the tavex-msr schema (" +
                                         version.text(0, 0) +
                                         "): bring it up to date with tavex-msr job init --journal URL, as its owner");
  }
}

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
    db.exec(postgres::roles_schema, "cannot be made");
    db.exec("INSERT INTO tavex_schema(version) VALUES(" + std::to_string(schema_version) + ")", "cannot be made");
  } else {
    postgres::upgrade_schema(db);
    postgres::check_schema(db);
  }
  db.exec("COMMIT", "cannot be written");
}

void create_database_job(const std::string& url, const std::string& name, const JobIdentity& job,
                         const std::string& card_bytes, const std::vector<std::string>& station_roles) {
  init_database_journal(url);
  Connection db(url);
  const std::string salt = postgres::fresh_token();
  const std::string file_sha256 = common::sha256_hex(salt + ":" + job.file_sha256);
  const std::string count = std::to_string(job.rows->size());
  postgres::check_owner(db, "load a job");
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
  for (const std::string& role : station_roles) postgres::let_station_read(db, name, role);
  db.exec("COMMIT", "cannot be written");
}

DatabaseJob read_database_job(const std::string& url, const std::string& name) {
  Connection db(url);
  postgres::check_schema(db);
  // Through the view, which shows a station role only the card lists of the
  // jobs that name it.
  Result found(
      db.run("SELECT j.card_list, c.hash_only, c.card_bytes IS NOT NULL, encode(c.card_bytes, 'hex') "
             "FROM tavex_job j JOIN tavex_card_list c ON c.job = j.name WHERE j.name = $1",
             {name.c_str()}, "cannot be read"));
  if (found.rows() == 0) {
    throw ToolError(ExitCode::usage, db.where() + " has no job " + name +
                                         ": load it first with tavex-msr job create --journal URL --job " + name +
                                         " FILE.csv");
  }
  DatabaseJob loaded{found.text(0, 0), bytes_of_hex(found.text(0, 3))};
  const std::string own_copy = "the station's own copy of the card list job create loaded (" + loaded.card_list +
                               "): tavex-msr --port ... batch --journal URL --job " + name + " FILE.csv";
  if (found.text(0, 1) == "t") {
    throw ToolError(ExitCode::usage, "the job " + name + " in " + db.where() +
                                         " is hash-only: the database keeps its rows' digests, not the rows; give " +
                                         own_copy);
  }
  if (found.text(0, 2) != "t") {
    throw ToolError(ExitCode::usage, "this role may not read the card list of the job " + name + " in " + db.where() +
                                         ": its owner lets a station role read it (job create --grant-station "
                                         "ROLE, or later as docs/batch.md says); or give " +
                                         own_copy);
  }
  return loaded;
}

}  // namespace tavex::job
