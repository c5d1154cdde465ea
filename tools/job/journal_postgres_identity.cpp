// SPDX-License-Identifier: MIT
#include "journal_postgres_identity.h"

#include "row_difference.h"
#include "sha256.h"
#include "tool_error.h"

namespace tavex::job::postgres {

using tool::ExitCode;
using tool::ToolError;

void check_job_file(Connection& db, const std::string& name, const JobIdentity& job) {
  Result found(
      db.run("SELECT file_sha256, salt, row_count FROM tavex_job WHERE name = $1", {name.c_str()}, "cannot be read"));
  // No row means the server answered but does not know the job, so this is a usage error and not a
  // lost connection.
  if (found.rows() == 0) {
    throw ToolError(ExitCode::usage, db.where() + " has no job " + name +
                                         ": load it first with tavex-msr job create --journal URL --job " + name +
                                         " FILE.csv");
  }
  const std::string salt = found.text(0, 1);
  // The stored digest covers the salt, a colon and the file's own digest, so the salt must be read
  // first. A match ends the check without reading any row.
  if (found.text(0, 0) == common::sha256_hex(salt + ":" + job.file_sha256)) return;
  // Reached only on a mismatch: the rows' digests serve to word the refusal, not to decide it.
  Result stored(
      db.run("SELECT number, sha256 FROM tavex_row WHERE job = $1 ORDER BY number", {name.c_str()}, "cannot be read"));
  std::vector<RowDigest> digests;
  for (int i = 0; i < stored.rows(); ++i) {
    digests.emplace_back(static_cast<std::size_t>(std::stoul(stored.text(i, 0))), stored.text(i, 1));
  }
  const auto row_count = static_cast<std::size_t>(std::stoul(found.text(0, 2)));
  // job.rows is dereferenced here, so it must not be null when the digests differ.
  throw ToolError(ExitCode::usage, "the card list " + job.card_list + " is not the one of the job " + name + " in " +
                                       db.where() + " (" + first_difference(salt, digests, row_count, *job.rows) +
                                       "): give the job's own card list, the file job create loaded");
}

}  // namespace tavex::job::postgres
