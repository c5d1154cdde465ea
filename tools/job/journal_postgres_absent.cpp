// SPDX-License-Identifier: MIT
// Where the tool is built without libpq (the Windows build: no libpq for its
// compilers is packaged): a journal on PostgreSQL is refused in words.
#include "job_journal.h"
#include "tool_error.h"

namespace tavex::job {

namespace {

[[noreturn]] void no_database() {
  throw tool::ToolError(tool::ExitCode::usage,
                        "cannot use a PostgreSQL journal: this build of tavex-msr was built without PostgreSQL's "
                        "client library (libpq), so it cannot share a job with other stations; run the job from a "
                        "Linux build, or give a journal file");
}

}  // namespace

bool is_database_journal(const std::string& journal) {
  return journal.rfind("postgresql:", 0) == 0 || journal.rfind("postgres:", 0) == 0;
}

bool database_journal_supported() noexcept { return false; }

void init_database_journal(const std::string&) { no_database(); }

void create_database_job(const std::string&, const std::string&, const JobIdentity&, const std::string&,
                         const std::vector<std::string>&) {
  no_database();
}

std::vector<std::string> grant_station_role(const std::string&, const std::string&) { no_database(); }

DatabaseJob read_database_job(const std::string&, const std::string&) { no_database(); }

JournalSummary read_database_journal(const std::string&, const std::string&) { no_database(); }

std::unique_ptr<Journal> open_database_journal(const std::string&, const std::string&, const std::string&,
                                               const JobIdentity&, std::chrono::seconds) {
  no_database();
}

}  // namespace tavex::job
