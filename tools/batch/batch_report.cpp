// SPDX-License-Identifier: MIT
#include "batch_report.h"

#include <iostream>

#include "batch_words.h"
#include "tavexmsr.h"
#include "terminal.h"

namespace tavex::batch {

using tool::ExitCode;

ExitCode row_exit_code(const RowResult& result) {
  switch (result.state) {
    case RowState::written:
    case RowState::verified:
    case RowState::skipped:
    case RowState::not_run:
      return ExitCode::success;
    case RowState::mismatch:
    case RowState::uncertain:
      return ExitCode::device_status;
    case RowState::refused:
      // Refused before sending (no status) is the input's fault.
      return result.result == 0 ? ExitCode::usage : ExitCode::device_status;
    case RowState::device_error:
      return result.result < 0 ? ExitCode::link : ExitCode::device_status;
    case RowState::timed_out:
      return ExitCode::timed_out;
    case RowState::interrupted:
      return ExitCode::interrupted;
  }
  return ExitCode::failure;
}

ExitCode batch_exit_code(const std::vector<RowResult>& results) {
  bool any_failed = false;
  for (const RowResult& result : results) {
    if (stops_batch(result)) return row_exit_code(result);
    if (row_exit_code(result) != ExitCode::success) any_failed = true;
  }
  return any_failed ? ExitCode::device_status : ExitCode::success;
}

tool::Json row_json(const RowResult& result) {
  tool::Json json;
  json["row"] = result.number;
  json["result"] = row_state_word(result.state);
  json["status"] = result.result;
  json["tracks_differing"] = result.differing_tracks;
  json["detail"] = result.detail;
  return json;
}

void prompt_swipe(std::size_t row, SwipeStep step, bool batch) {
  if (tool::Report::quiet() || !tool::stderr_is_terminal()) return;
  const std::string who = batch ? "row " + std::to_string(row) + ": " : "";
  std::cerr << "tavex-msr: " << who << swipe_words(step) << " (Ctrl-C stops)" << std::endl;
}

}  // namespace tavex::batch
