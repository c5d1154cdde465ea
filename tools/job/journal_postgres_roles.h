// SPDX-License-Identifier: MIT
// The roles of the PostgreSQL journal. The owner (the role that ran job
// init) makes the schema and loads jobs; a station role may claim rows,
// record their steps and read the jobs' status, and nothing more: no DDL,
// no deleting or loading jobs, and no card list but those of the jobs it
// was given (a job loaded in full with job create --grant-station ROLE).
// The card lists reach the stations through a view that shows a job's bytes
// only to its owner and to the station roles it names.
#pragma once

#include <string>
#include <vector>

#include "journal_postgres_connection.h"

namespace tavex::job::postgres {

// The tables and view of the roles, made by job init (schema version 2).
extern const char* const roles_schema;

// Brings a schema of an earlier version up to this one, in the caller's
// transaction; a no-op when it is this one.
void upgrade_schema(Connection& db);

// Throws ToolError (usage) unless the caller owns the journal's tables:
// doing is what it may not do then ("load a job").
void check_owner(Connection& db, const char* doing);

// The GRANT statements a station role needs, role quoted as an identifier.
std::vector<std::string> station_grants(const std::string& role);

// Runs station_grants(role) in the caller's transaction; throws ToolError
// (usage) naming the role when there is no such role.
void grant_station(Connection& db, const std::string& role);

// Lets role read the card list of the job name, in the caller's transaction.
void let_station_read(Connection& db, const std::string& name, const std::string& role);

}  // namespace tavex::job::postgres
