// SPDX-License-Identifier: MIT
// The journal where the tool is built without SQLite (the Windows build: no
// SQLite for its compilers is packaged): a job keeps its rows in memory only,
// and asking for a journal is refused in words.
#include "job_journal.h"
#include "tool_error.h"

namespace tavex::job {

namespace {

[[noreturn]] void no_journal(const std::string& path) {
  throw tool::ToolError(tool::ExitCode::usage,
                        "cannot use the journal " + path +
                            ": this build of tavex-msr has no journal (it was built without SQLite), so a job that "
                            "is stopped cannot be resumed safely; run without --journal and resume with --start-row");
}

}  // namespace

bool journal_supported() noexcept { return false; }

std::unique_ptr<Journal> open_journal(const std::string& path, const JobIdentity&) { no_journal(path); }

JournalSummary read_journal(const std::string& path) { no_journal(path); }

}  // namespace tavex::job
