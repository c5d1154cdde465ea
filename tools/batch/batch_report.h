// SPDX-License-Identifier: MIT
// How the batch engine's results reach the tool's output: exit codes, JSON,
// the swipe prompts.
#pragma once

#include <vector>

#include "batch_engine.h"
#include "exit_codes.h"
#include "report.h"

namespace tavex::batch {

// The exit code a row's result calls for (success for written and verified).
tool::ExitCode row_exit_code(const RowResult& result);

// The exit code of a whole batch: the first row that stopped it decides, else
// device_status when any row failed, else success.
tool::ExitCode batch_exit_code(const std::vector<RowResult>& results);

// {"row": 1, "result": "verified", "status": 48, "tracks_differing": [], "detail": "..."}
tool::Json row_json(const RowResult& result);

// "row 2: swipe a card to write it" on standard error, on a terminal only and
// not with --quiet.
void prompt_swipe(std::size_t row, SwipeStep step, bool batch);

}  // namespace tavex::batch
