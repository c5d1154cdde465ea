// SPDX-License-Identifier: MIT
// Whether the card list a station gives is the job's own, checked against
// what job create kept: the file's salted digest, and when it differs, the
// rows' digests for the first row that differs (a hash-only job keeps
// nothing else to compare with).
#pragma once

#include "journal_postgres_connection.h"

namespace tavex::job::postgres {

// Throws ToolError (usage) when the database has no job name, or job is not
// the card list it was loaded from.
void check_job_file(Connection& db, const std::string& name, const JobIdentity& job);

}  // namespace tavex::job::postgres
