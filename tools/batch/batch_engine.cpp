// SPDX-License-Identifier: MIT
#include "batch_engine.h"

#include <cstdio>
#include <stdexcept>

#include "batch_control.h"
#include "device_limits.h"
#include "tavexmsr_device.h"
#include "outcome_words.h"
#include "track_checks.h"

namespace tavex::batch {

namespace {

// A status in words: "device status 0x31 (\"1\")", or the library's words.
std::string result_words(int result) { return msr_result_text(result); }

RowState failed_state(int result) {
  if (result == MSR_NO_DATA) return RowState::timed_out;
  if (result == MSR_INTERRUPTED) return RowState::interrupted;
  return RowState::device_error;
}

RowResult failed(RowResult row, const CardOutcome& outcome, const std::string& during) {
  const int result = outcome.result;
  row.state = failed_state(result);
  row.result = result;
  if (outcome.unanswered) {
    row.detail = "before the " + during + ": " + card_failure_words(result) + "; nothing was armed";
  } else if (row.state == RowState::timed_out) {
    row.detail = "no card was swiped for the " + during;
  } else if (row.state == RowState::interrupted) {
    row.detail = "interrupted during the " + during + "; the device was cancelled";
  } else {
    row.detail = during + " failed: " + failure_words(result, CallKind::poll);
  }
  return row;
}

void append_note(std::string& detail, const std::string& note) {
  if (note.empty()) return;
  if (!detail.empty()) detail += "; ";
  detail += note;
}

std::vector<int> differing_tracks(const Tracks& written, const Tracks& read) {
  std::vector<int> differing;
  for (std::size_t index = 0; index < written.size(); ++index) {
    if (!written[index].empty() && written[index] != read[index]) differing.push_back(static_cast<int>(index) + 1);
  }
  return differing;
}

}  // namespace

const char* row_state_word(RowState state) noexcept {
  switch (state) {
#define TAVEX_BATCH_STATE_WORD(name, word, meaning) \
  case RowState::name:                              \
    return word;
    TAVEX_BATCH_ROW_STATES(TAVEX_BATCH_STATE_WORD)
#undef TAVEX_BATCH_STATE_WORD
  }
  return "unknown";
}

namespace {

void check_timeout(int timeout_ms) {
  if (const std::optional<std::string> problem = card_timeout_ms_problem(timeout_ms)) {
    throw std::invalid_argument(*problem + "; nothing was sent");
  }
}

}  // namespace

RowResult encode_row(CardEncoder& encoder, const BatchRow& row, bool verify, int timeout_ms,
                     const RowObserver& observer, const CharacterRules& rules) {
  check_timeout(timeout_ms);
  RowResult result;
  result.number = row.number;
  const std::optional<std::string> problem = row.problem ? row.problem : write_problem(row.tracks, rules);
  if (problem) {
    result.state = RowState::refused;
    result.detail = *problem + "; nothing was sent";
    return result;
  }
  if (observer.on_swipe) observer.on_swipe(row.number, SwipeStep::write);
  const CardOutcome written = encoder.write_tracks(row.tracks, timeout_ms);
  if (written.result == MSR_NO_DATA || written.result < 0) return failed(result, written, "write");
  result.result = written.result;
  if (written.result != MSR_STATUS_OK) {
    result.state = RowState::refused;
    result.detail = refusal_words(CardAction::write, written.result);
    return result;
  }
  const std::string unwritten = unwritten_tracks_note(row.tracks);
  if (!verify) {
    result.state = RowState::written;
    result.detail = unwritten;
    return result;
  }
  if (observer.on_swipe) observer.on_swipe(row.number, SwipeStep::verify);
  const CardOutcome read = encoder.read_tracks(timeout_ms);
  if (read.result == MSR_NO_DATA || read.result < 0) return failed(result, read, "read-back");
  result.result = read.result;
  result.differing_tracks = differing_tracks(row.tracks, read.tracks);
  if (result.differing_tracks.empty()) {
    result.state = RowState::verified;
  } else {
    result.state = RowState::mismatch;
    result.detail = track_list(result.differing_tracks) + " read back differently";
    if (read.result != MSR_STATUS_OK) append_note(result.detail, "the read answered " + result_words(read.result));
  }
  append_note(result.detail, unwritten);
  return result;
}

bool stops_batch(const RowResult& result) noexcept {
  return result.state == RowState::timed_out || result.state == RowState::interrupted ||
         (result.state == RowState::device_error && result.result == MSR_LINK_ERROR);
}

namespace {

// Every row in order; go_on, asked before each row run, says whether the
// batch goes on (false: it was stopped).
std::vector<RowResult> run_rows(CardEncoder& encoder, const std::vector<BatchRow>& rows, const BatchOptions& options,
                                const RowObserver& observer, const std::function<bool()>& go_on) {
  check_timeout(options.timeout_ms);  // before the first row, not at it
  std::vector<RowResult> results;
  bool stopped = false;
  for (const BatchRow& row : rows) {
    RowResult result;
    result.number = row.number;
    if (row.number < options.start_row) {
      result.state = RowState::skipped;
    } else if (stopped || !go_on()) {
      stopped = true;
      result.state = RowState::not_run;
    } else {
      if (observer.on_row) observer.on_row(row.number);
      result = encode_row(encoder, row, options.verify, options.timeout_ms, observer, options.characters);
      stopped = stops_batch(result);
      if (observer.on_result) observer.on_result(result);
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace

std::vector<RowResult> run_batch(CardEncoder& encoder, const std::vector<BatchRow>& rows, const BatchOptions& options,
                                 const RowObserver& observer, const std::atomic<bool>& stop) {
  return run_rows(encoder, rows, options, observer, [&stop] { return !stop.load(); });
}

std::vector<RowResult> run_batch(CardEncoder& encoder, const std::vector<BatchRow>& rows, const BatchOptions& options,
                                 const RowObserver& observer, BatchControl& control) {
  std::size_t current = 0;
  const auto swipe_again = [&](SwipeStep step) {
    if (observer.on_swipe) observer.on_swipe(current, step);
  };
  ControlledEncoder controlled(encoder, control, swipe_again);
  RowObserver tracking = observer;
  tracking.on_row = [&](std::size_t row) {
    current = row;
    if (observer.on_row) observer.on_row(row);
  };
  return run_rows(controlled, rows, options, tracking, [&control] { return control.proceed(); });
}

std::string results_csv(const std::vector<BatchRow>& rows, const std::vector<RowResult>& results) {
  std::string csv = "row,line,result,status,tracks_differing,detail\r\n";
  for (std::size_t index = 0; index < results.size(); ++index) {
    const RowResult& result = results[index];
    std::string differing;
    for (const int track : result.differing_tracks) differing += (differing.empty() ? "" : " ") + std::to_string(track);
    const bool ran = result.state != RowState::skipped && result.state != RowState::not_run &&
                     !(result.state == RowState::refused && result.result == 0);
    csv += std::to_string(result.number) + "," + std::to_string(index < rows.size() ? rows[index].line : 0) + "," +
           csv_field(row_state_word(result.state)) + "," + (ran ? std::to_string(result.result) : "") + "," +
           differing + "," + csv_field(result.detail) + "\r\n";
  }
  return csv;
}

}  // namespace tavex::batch
