// SPDX-License-Identifier: MIT
// The PostgreSQL journal's schema, versioned: made by job init (or the first
// job create), checked by everything that opens it.
#pragma once

#include "journal_postgres_connection.h"

namespace tavex::job::postgres {

// Throws ToolError (usage) when the database has no schema, or a later
// version's.
void check_schema(Connection& db);

}  // namespace tavex::job::postgres
