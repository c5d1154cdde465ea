// SPDX-License-Identifier: MIT
#include "job_book.h"

#include <algorithm>

namespace tavex::job {

using batch::RowResult;
using batch::RowState;

namespace {

constexpr const char* written_not_read_back = "written; the run ended before the read-back";

}  // namespace

JobBook::JobBook(const std::vector<batch::BatchRow>& rows, Journal* journal, const BookOptions& options,
                 std::vector<std::string> ports)
    : rows_(rows), journal_(journal), options_(options), ports_(std::move(ports)) {
  state_.resize(rows_.size());
  held_rows_.assign(rows_.size(), false);
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    state_[index].number = rows_[index].number;
    state_[index].result.number = rows_[index].number;
  }
  live_encoders_ = ports_.size();
  if (journal_ != nullptr) load_journal();
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    JournalRow& row = state_[index];
    if (row.phase == Phase::done) continue;
    if (row.number < options_.start_row) {
      row.result.state = RowState::skipped;  // this run's choice only: not recorded
      continue;
    }
    if (row.phase == Phase::armed) settle_uncertain(row);
    if (row.phase == Phase::pending) queue_.insert(index);
  }
}

void JobBook::load_journal() {
  for (JournalRow& recorded : journal_->rows()) {
    if (recorded.number < 1 || recorded.number > state_.size()) continue;
    const std::size_t index = recorded.number - 1;
    recorded.result.number = recorded.number;
    const bool read_back_missing = recorded.phase == Phase::written;
    if (read_back_missing) {
      // The device said the card was written; only its read-back is missing.
      recorded.phase = Phase::done;
      recorded.result.state = RowState::written;
      recorded.result.detail = written_not_read_back;
    } else if (recorded.phase == Phase::done && recorded.result.state == RowState::refused &&
               recorded.result.result == 0) {
      // Refused before sending: the words name characters of the row, which
      // the journal does not keep; they come from the card list again.
      const batch::BatchRow& row = rows_[index];
      const std::optional<std::string> problem =
          row.problem ? row.problem : batch::write_problem(row.tracks, options_.characters);
      recorded.result.detail = problem.value_or("refused") + "; nothing was sent";
    }
    state_[index] = std::move(recorded);
    if (read_back_missing) record(index);
  }
}

void JobBook::settle_uncertain(JournalRow& row) {
  switch (options_.uncertain) {
    case UncertainChoice::read:
      row.result.state = RowState::uncertain;
      break;
    case UncertainChoice::rewrite:
      row.phase = Phase::pending;
      row.result.state = RowState::not_run;
      row.result.detail = "uncertain (its write was cut off on " + row.port + "); written again (--uncertain rewrite)";
      break;
    case UncertainChoice::skip:
      row.phase = Phase::done;
      row.result.state = RowState::skipped;
      row.result.detail = "uncertain (its write was cut off on " + row.port + "); left as it is (--uncertain skip)";
      break;
  }
  if (row.phase != Phase::armed) record(row.number - 1);
}

void JobBook::record(std::size_t index) {
  if (journal_ == nullptr) return;
  JournalRow row = state_[index];
  if (row.result.state == RowState::refused && row.result.result == 0) row.result.detail.clear();
  journal_->record(row);
}

std::optional<Task> JobBook::take(const std::string& port) {
  std::unique_lock lock(mutex_);
  while (!stop_cause_) {
    if (options_.uncertain == UncertainChoice::read) {
      for (std::size_t index = 0; index < state_.size(); ++index) {
        const JournalRow& row = state_[index];
        if (row.phase != Phase::armed || held_rows_[index]) continue;
        const bool ours = row.port == port || std::find(ports_.begin(), ports_.end(), row.port) == ports_.end();
        if (!ours) continue;
        held_rows_[index] = true;
        ++held_;
        return Task{index, true};
      }
    }
    if (!queue_.empty()) {
      const std::size_t index = *queue_.begin();
      queue_.erase(queue_.begin());
      held_rows_[index] = true;
      ++held_;
      return Task{index, false};
    }
    if (held_ == 0) return std::nullopt;
    moved_.wait(lock);
  }
  return std::nullopt;
}

void JobBook::arm(std::size_t index, const std::string& port) {
  std::lock_guard lock(mutex_);
  state_[index].phase = Phase::armed;
  state_[index].port = port;
  record(index);
}

void JobBook::written(std::size_t index) {
  std::lock_guard lock(mutex_);
  state_[index].phase = Phase::written;
  record(index);
}

void JobBook::finish(std::size_t index, const std::string& port, RowResult result) {
  std::lock_guard lock(mutex_);
  JournalRow& row = state_[index];
  row.phase = Phase::done;
  row.port = port;
  row.result = std::move(result);
  held_rows_[index] = false;
  --held_;
  record(index);
  moved_.notify_all();
}

void JobBook::put_back(std::size_t index, const std::string& port, RowResult attempt) {
  std::lock_guard lock(mutex_);
  JournalRow& row = state_[index];
  row.phase = Phase::pending;
  row.port = port;
  row.result = std::move(attempt);
  held_rows_[index] = false;
  --held_;
  queue_.insert(index);
  record(index);
  moved_.notify_all();
}

void JobBook::leave_uncertain(std::size_t index, const std::string& port, const std::string& why) {
  std::lock_guard lock(mutex_);
  JournalRow& row = state_[index];
  row.phase = Phase::armed;
  row.port = port;
  row.result.state = RowState::uncertain;
  row.result.detail = why;
  held_rows_[index] = false;
  --held_;
  if (options_.uncertain == UncertainChoice::read) {
    record(index);
  } else {
    settle_uncertain(row);
    if (row.phase == Phase::pending) queue_.insert(index);
  }
  moved_.notify_all();
}

void JobBook::encoder_lost(const RowResult& cause) {
  std::lock_guard lock(mutex_);
  if (live_encoders_ > 0) --live_encoders_;
  if (live_encoders_ == 0 && !stop_cause_) stop_cause_ = cause;
  moved_.notify_all();
}

void JobBook::encoder_back() {
  std::lock_guard lock(mutex_);
  ++live_encoders_;
  moved_.notify_all();
}

void JobBook::stop(const RowResult& cause) {
  std::lock_guard lock(mutex_);
  if (!stop_cause_) stop_cause_ = cause;
  moved_.notify_all();
}

bool JobBook::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_cause_.has_value();
}

std::optional<RowResult> JobBook::stop_cause() const {
  std::lock_guard lock(mutex_);
  return stop_cause_;
}

bool JobBook::idle_locked() const { return stop_cause_.has_value() || (queue_.empty() && held_ == 0); }

bool JobBook::idle() const {
  std::lock_guard lock(mutex_);
  return idle_locked();
}

std::vector<RowResult> JobBook::results() const {
  std::lock_guard lock(mutex_);
  std::vector<RowResult> results;
  for (const JournalRow& row : state_) results.push_back(row.result);
  return results;
}

std::vector<JournalRow> JobBook::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace tavex::job
