// SPDX-License-Identifier: MIT
#include "job_book.h"

#include <algorithm>
#include <exception>

namespace tavex::job {

using batch::RowResult;
using batch::RowState;

const char* const written_not_read_back = "written; the run ended before the read-back";

JobBook::JobBook(const std::vector<batch::BatchRow>& rows, Journal* journal, const BookOptions& options,
                 std::vector<std::string> ports)
    : rows_(rows), journal_(journal), options_(options), ports_(std::move(ports)) {
  state_.resize(rows_.size());
  held_rows_.assign(rows_.size(), false);
  dropped_.assign(rows_.size(), false);
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    state_[index].number = rows_[index].number;
    state_[index].result.number = rows_[index].number;
  }
  live_encoders_ = ports_.size();
  if (journal_ != nullptr) load_journal();
  if (shared()) journal_->claim_from(options_.start_row);
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    JournalRow& row = state_[index];
    if (row.phase == Phase::done) continue;
    if (row.number < options_.start_row) {
      row.result.state = RowState::skipped;  // this run's choice only: not recorded
      continue;
    }
    const bool own = !shared() || std::find(ports_.begin(), ports_.end(), row.port) != ports_.end();
    if (row.phase == Phase::armed && own) {
      apply_choice(row);
      if (row.phase != Phase::armed) record(index);
    }
    if (row.phase == Phase::pending && !shared()) queue_.insert(index);
  }
}

void JobBook::load_journal() {
  for (JournalRow& recorded : journal_->rows()) {
    if (recorded.number < 1 || recorded.number > state_.size()) continue;
    const std::size_t index = recorded.number - 1;
    recorded.result.number = recorded.number;
    // A shared journal's row written elsewhere is that station's to settle,
    // or any station's once its lease ran out (claim_uncertain).
    const bool read_back_missing = recorded.phase == Phase::written && !shared();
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

void JobBook::apply_choice(JournalRow& row) const {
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
        // A shared journal's uncertain rows wait for their own station's
        // encoder (another station's are named "station:port").
        const bool foreign = std::find(ports_.begin(), ports_.end(), row.port) == ports_.end();
        const bool ours = row.port == port || (foreign && !shared());
        if (!ours) continue;
        held_rows_[index] = true;
        ++held_;
        return Task{index, true};
      }
    }
    if (shared()) {
      if (journal_lost_) {
        moved_.wait(lock);
        continue;
      }
      if (std::optional<Task> task = take_shared(lock, port)) return task;
      if (finished_) break;
      continue;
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

bool JobBook::shared() const noexcept { return journal_ != nullptr && journal_->shared(); }

JournalRow JobBook::current(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return state_[index];
}

// The row is held by the caller's encoder, so nobody else changes it: it is
// recorded without the book's lock, so that the encoders' journal steps can
// share one commit, and then made what the others see.
void JobBook::settle(std::size_t index, JournalRow next, bool release) {
  JournalRow recorded = next;
  if (recorded.result.state == RowState::refused && recorded.result.result == 0) recorded.result.detail.clear();
  if (shared()) {
    record_shared(index, recorded);
  } else if (journal_ != nullptr) {
    journal_->record(recorded);
  }
  std::lock_guard lock(mutex_);
  state_[index] = std::move(next);
  if (!release) return;
  held_rows_[index] = false;
  --held_;
  if (state_[index].phase == Phase::pending && !shared()) queue_.insert(index);
  moved_.notify_all();
}

void JobBook::arm(std::size_t index, const std::string& port) {
  JournalRow next = current(index);
  next.phase = Phase::armed;
  next.port = port;
  settle(index, std::move(next), false);
}

void JobBook::written(std::size_t index, int status) {
  JournalRow next = current(index);
  next.phase = Phase::written;
  next.result.result = status;
  settle(index, std::move(next), false);
}

void JobBook::finish(std::size_t index, const std::string& port, RowResult result) {
  JournalRow next = current(index);
  next.phase = Phase::done;
  next.port = port;
  next.result = std::move(result);
  settle(index, std::move(next), true);
}

void JobBook::put_back(std::size_t index, const std::string& port, RowResult attempt) {
  JournalRow next = current(index);
  next.phase = Phase::pending;
  next.port = port;
  next.result = std::move(attempt);
  settle(index, std::move(next), true);
}

void JobBook::leave_uncertain(std::size_t index, const std::string& port, const std::string& why) {
  JournalRow next = current(index);
  next.phase = Phase::armed;
  next.port = port;
  next.result.state = RowState::uncertain;
  next.result.detail = why;
  apply_choice(next);
  settle(index, std::move(next), true);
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

bool JobBook::idle_locked() const {
  if (shared()) return stop_cause_.has_value() || (finished_ && held_ == 0);
  return stop_cause_.has_value() || (queue_.empty() && held_ == 0);
}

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
