// SPDX-License-Identifier: MIT
// Encoding cards one row at a time: check the row, write it on the next card
// swiped, and with verification read that card back on a second swipe and
// compare the tracks that were written. Used by `write --verify`, `batch` and
// the station's page (which runs the same steps through the API).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "batch_csv.h"
#include "card_encoder.h"
#include "track_checks.h"

namespace tavex::batch {

#define TAVEX_BATCH_ROW_STATES(X)                                                           \
  X(written, "written", "written; not read back")                                           \
  X(verified, "verified", "written and read back the same")                                 \
  X(mismatch, "mismatch", "written, but the card read back differs")                        \
  X(refused, "refused", "not written: the row cannot be written, or the device refused it") \
  X(device_error, "device error", "the link or the device failed")                          \
  X(timed_out, "timed out", "no card was swiped in time; the batch stopped")                \
  X(interrupted, "interrupted", "stopped by the operator; the device was cancelled")        \
  X(skipped, "skipped", "before --start-row")                                               \
  X(uncertain, "uncertain", "the write was armed when the link failed or the run ended")    \
  X(not_run, "not run", "the batch stopped before this row")

enum class RowState {
#define TAVEX_BATCH_DEFINE_STATE(name, word, meaning) name,
  TAVEX_BATCH_ROW_STATES(TAVEX_BATCH_DEFINE_STATE)
#undef TAVEX_BATCH_DEFINE_STATE
};

// "verified", "device error", ...
const char* row_state_word(RowState state) noexcept;

struct RowResult {
  std::size_t number = 0;
  RowState state = RowState::not_run;
  int result = 0;                     // the last card operation's result (status byte or library code)
  std::vector<int> differing_tracks;  // for a mismatch: 1, 2, 3
  std::string detail;                 // words: why, and which tracks were left as they were
};

// Which step of a row waits for a swipe.
enum class SwipeStep { write, verify };

struct RowObserver {
  std::function<void(std::size_t row, SwipeStep step)> on_swipe;  // before each wait
  std::function<void(const RowResult&)> on_result;                // after each row
  std::function<void(std::size_t row)> on_row;                    // as each row run begins
};

// One row: refused without a swipe when the framing cannot carry it or a
// track holds a character its bits per character do not record (rules),
// else written, then read back and compared when verify is set. Throws
// std::invalid_argument, with nothing sent, for a timeout_ms outside what a
// card operation takes (device_limits.h).
RowResult encode_row(CardEncoder& encoder, const BatchRow& row, bool verify, int timeout_ms,
                     const RowObserver& observer = {}, const CharacterRules& rules = CharacterRules{});

struct BatchOptions {
  bool verify = false;
  int timeout_ms = 20000;     // each swipe's wait, within device_limits.h's range
  std::size_t start_row = 1;  // rows before it are skipped
  CharacterRules characters;  // what each row's tracks are checked against
};

// True for the states after which the batch cannot go on: no card came, the
// operator stopped it, the link failed.
bool stops_batch(const RowResult& result) noexcept;

// Every row, in order, until one stops the batch or stop becomes true; the
// rows not reached are not_run. Returns one result per row. Throws
// std::invalid_argument before the first row for options.timeout_ms outside
// what a card operation takes.
std::vector<RowResult> run_batch(CardEncoder& encoder, const std::vector<BatchRow>& rows, const BatchOptions& options,
                                 const RowObserver& observer, const std::atomic<bool>& stop);

class BatchControl;

// run_batch paused, resumed and stopped from other threads through control
// (batch_control.h): it waits between rows while paused, and a swipe wait
// that a pause cancelled is run again on resume, after observer.on_swipe
// for it again. A stop ends it as stop does the other run_batch.
std::vector<RowResult> run_batch(CardEncoder& encoder, const std::vector<BatchRow>& rows, const BatchOptions& options,
                                 const RowObserver& observer, BatchControl& control);

// The results file: a header and one line per row
// (row,line,result,status,tracks_differing,detail).
std::string results_csv(const std::vector<BatchRow>& rows, const std::vector<RowResult>& results);

}  // namespace tavex::batch
