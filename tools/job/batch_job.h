// SPDX-License-Identifier: MIT
// `tavex-msr batch` as a job: the card list's rows across every encoder of
// --port, recorded in the job's journal, resumed from it when run again.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch_engine.h"
#include "global_options.h"
#include "job_book.h"

namespace tavex::job {

struct BatchJob {
  std::string card_list;   // its path, as given
  std::string card_bytes;  // the file as it was read
  const std::vector<batch::BatchRow>* rows = nullptr;
  batch::BatchOptions batch;
  std::string journal;                         // the journal's path; empty: none
  std::string job_name;                        // the job in a PostgreSQL journal
  std::string station;                         // this station's name in its claims; empty: the host's
  std::chrono::seconds lease = default_lease;  // of its claims
  UncertainChoice uncertain = UncertainChoice::read;
};

struct BatchJobEvents {
  // After every change of a row's outcome, with every row's, one call at a time.
  std::function<void(const std::vector<batch::RowResult>& results)> changed;
  std::function<void(const std::string& line)> progress;
};

struct JobRun {
  std::vector<batch::RowResult> results;
  std::optional<batch::RowResult> stop_cause;  // what ended the job early
};

// The journal of a job: --journal, else beside --results (its name with
// ".journal" added), else none.
std::string journal_path(const std::string& journal_option, const std::string& results_option);

// Throws ToolError as the tool's subcommands do: for the ports, for a journal
// of another job or a changed card list, for a journal step that fails.
JobRun run_batch_job(const tool::GlobalOptions& options, const BatchJob& job, const BatchJobEvents& events);

}  // namespace tavex::job
