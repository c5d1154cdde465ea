// SPDX-License-Identifier: MIT
// The rows of the PostgreSQL journal in the book's terms, and what job
// status reads of a job: its rows at one moment, and its pace.
#include "journal_postgres_rows.h"

#include <cstdlib>

#include "journal_columns.h"
#include "journal_postgres_schema.h"
#include "tool_error.h"

namespace tavex::job {

using postgres::Connection;
using postgres::Result;
using tool::ExitCode;
using tool::ToolError;

JournalRow postgres::row_of(const Result& result, int i, const std::string& station) {
  JournalRow row;
  row.number = static_cast<std::size_t>(std::stoul(result.text(i, 0)));
  row.phase = phase_of_word(result.text(i, 1));
  const std::string held_by = result.text(i, 2);
  row.port = held_by.empty()      ? std::string()
             : held_by == station ? result.text(i, 3)
                                  : held_by + ":" + result.text(i, 3);
  row.result.number = row.number;
  row.result.state = state_of_word(result.text(i, 4)).value_or(batch::RowState::not_run);
  row.result.result = std::atoi(result.text(i, 5).c_str());
  row.result.differing_tracks = differing_of_text(result.text(i, 6));
  row.result.detail = result.text(i, 7);
  return row;
}

JournalSummary read_database_journal(const std::string& url, const std::string& name) {
  Connection db(url);
  postgres::check_schema(db);
  db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "cannot be read");  // one moment of the job
  Result job(db.run("SELECT card_list, file_sha256, row_count FROM tavex_job WHERE name = $1", {name.c_str()},
                    "cannot be read"));
  if (job.rows() == 0) {
    throw ToolError(ExitCode::usage,
                    db.where() + " has no job " + name + ": see the jobs with SELECT name FROM tavex_job");
  }
  JournalSummary summary;
  summary.card_list = job.text(0, 0);
  summary.file_sha256 = job.text(0, 1);
  summary.row_count = static_cast<std::size_t>(std::stoul(job.text(0, 2)));
  Result rows(db.run(std::string("SELECT ") + postgres::row_columns + " FROM tavex_row WHERE job = $1 ORDER BY number",
                     {name.c_str()}, "cannot be read"));
  for (int i = 0; i < rows.rows(); ++i) summary.rows.push_back(postgres::row_of(rows, i, std::string(1, '\0')));
  Result recent(
      db.run("SELECT count(*) FROM tavex_row WHERE job = $1 AND phase = 'done' AND "
             "updated > now() - interval '1 minute'",
             {name.c_str()}, "cannot be read"));
  summary.done_last_minute = static_cast<std::size_t>(std::stoul(recent.text(0, 0)));
  db.exec("COMMIT", "cannot be read");
  return summary;
}

}  // namespace tavex::job
