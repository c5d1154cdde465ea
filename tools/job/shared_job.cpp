// SPDX-License-Identifier: MIT
#include "shared_job.h"

#include <stdexcept>

#include "batch_files.h"
#include "job_journal.h"
#include "tool_error.h"

namespace tavex::job {

using tool::ExitCode;
using tool::ToolError;

SharedJobRows shared_job_rows(const std::string& url, const std::string& name, const std::string& file) {
  SharedJobRows job;
  if (!file.empty()) {
    job.card_list = file;
    job.rows = batch::read_card_list(file, &job.card_bytes);
    return job;
  }
  const DatabaseJob loaded = read_database_job(url, name);
  job.card_list = "the job " + name;
  job.card_bytes = loaded.card_bytes;
  try {
    job.rows = batch::parse_batch_csv(job.card_bytes);
  } catch (const std::invalid_argument& error) {
    throw ToolError(ExitCode::usage, "the job " + name + " (" + loaded.card_list + "): " + error.what());
  }
  return job;
}

std::string card_list_of_run(const std::vector<batch::BatchRow>& rows) {
  std::string csv = "track1,track2,track3\n";
  for (const batch::BatchRow& row : rows) {
    csv += batch::csv_field(row.tracks[0]) + "," + batch::csv_field(row.tracks[1]) + "," +
           batch::csv_field(row.tracks[2]) + "\n";
  }
  return csv;
}

}  // namespace tavex::job
