// SPDX-License-Identifier: MIT
#include "journal_postgres_roles.h"

#include "tool_error.h"

namespace tavex::job::postgres {

using tool::ExitCode;
using tool::ToolError;

// A job's card list is shown to whoever may read tavex_job.card_bytes
// itself (its owner) and to the station roles tavex_job_station names for
// it; to others its bytes are NULL, hash_only saying whether there are any.
// security_barrier: no function of the caller's sees a row's bytes first.
const char* const roles_schema =
    "CREATE TABLE tavex_job_station(job text NOT NULL REFERENCES tavex_job(name) ON DELETE CASCADE, "
    "station_role oid NOT NULL, PRIMARY KEY(job, station_role));"
    "CREATE VIEW tavex_card_list WITH (security_barrier) AS SELECT j.name AS job, "
    "length(j.card_bytes) = 0 AS hash_only, CASE WHEN has_column_privilege('tavex_job', 'card_bytes', 'SELECT') "
    "OR EXISTS (SELECT 1 FROM tavex_job_station s WHERE s.job = j.name AND pg_has_role(s.station_role, 'USAGE')) "
    "THEN j.card_bytes END AS card_bytes FROM tavex_job j;";

void upgrade_schema(Connection& db) {
  Result version(db.run("SELECT max(version) FROM tavex_schema", {}, "cannot be read"));
  if (version.text(0, 0) != "1") return;
  db.exec(roles_schema, "cannot be brought up to date");
  db.exec("INSERT INTO tavex_schema(version) VALUES(2)", "cannot be brought up to date");
}

namespace {

std::string quoted_identifier(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The columns a station changes in a claim and its steps: not the job, the
// row's number or its digest. A column the claims add goes here too.
constexpr const char* station_columns =
    "station, encoder, claim, lease_until, phase, state, result, differing, detail, updated";

void check_role(Connection& db, const std::string& role) {
  if (role.empty() || role.find('\0') != std::string::npos) {
    throw ToolError(ExitCode::usage, "--grant-station needs the name of a role of " + db.where());
  }
  Result found(db.run("SELECT 1 FROM pg_roles WHERE rolname = $1", {role.c_str()}, "cannot be read"));
  if (found.rows() == 0) {
    throw ToolError(ExitCode::usage, db.where() + " has no role " + role + ": make it first (CREATE ROLE " +
                                         quoted_identifier(role) + " LOGIN), then grant it");
  }
}

}  // namespace

std::vector<std::string> station_grants(const std::string& role) {
  const std::string to = " TO " + quoted_identifier(role);
  return {
      "GRANT SELECT ON tavex_schema" + to,
      "GRANT SELECT (name, card_list, file_sha256, row_count, salt, created) ON tavex_job" + to,
      "GRANT SELECT ON tavex_card_list" + to,
      std::string("GRANT SELECT, UPDATE (") + station_columns + ") ON tavex_row" + to,
  };
}

void check_owner(Connection& db, const char* doing) {
  Result owner(
      db.run("SELECT pg_has_role(relowner, 'USAGE'), pg_get_userbyid(relowner) FROM pg_class "
             "WHERE oid = 'tavex_job'::regclass",
             {}, "cannot be read"));
  if (owner.text(0, 0) != "t") {
    throw ToolError(ExitCode::usage, std::string("only the owner of the journal's tables in ") + db.where() + " (" +
                                         owner.text(0, 1) + ") may " + doing + ": connect as that role");
  }
}

void grant_station(Connection& db, const std::string& role) {
  check_role(db, role);
  // A GRANT by another role grants nothing and only warns: refused here.
  check_owner(db, "grant a station role");
  for (const std::string& statement : station_grants(role)) db.exec(statement, "cannot grant the station role");
}

void let_station_read(Connection& db, const std::string& name, const std::string& role) {
  grant_station(db, role);
  PQclear(
      db.run("INSERT INTO tavex_job_station(job, station_role) SELECT $1, oid FROM pg_roles WHERE rolname = $2 "
             "ON CONFLICT DO NOTHING",
             {name.c_str(), role.c_str()}, "cannot be written"));
}

}  // namespace tavex::job::postgres

namespace tavex::job {

std::vector<std::string> grant_station_role(const std::string& url, const std::string& role) {
  init_database_journal(url);
  postgres::Connection db(url);
  db.exec("BEGIN", "cannot be written");
  postgres::grant_station(db, role);
  db.exec("COMMIT", "cannot be written");
  return postgres::station_grants(role);
}

}  // namespace tavex::job
