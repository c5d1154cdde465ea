// SPDX-License-Identifier: MIT
// The book on a journal that several stations share: rows claimed one at a
// time, a lost station's uncertain rows taken over once its lease ran out,
// the other stations waited for while they hold rows, and the database lost
// and back (no step sent that it could not record, no row kept whose claim
// another station took meanwhile).
#include <algorithm>
#include <exception>

#include "job_book.h"

namespace tavex::job {

using batch::RowState;

namespace {

// "4, 9, 12 and 30 more": the numbers of rows in words, the first few.
std::string row_list(const std::vector<std::size_t>& numbers) {
  constexpr std::size_t named = 8;
  std::string words;
  for (std::size_t i = 0; i < numbers.size() && i < named; ++i) {
    words += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
  }
  if (numbers.size() > named) words += " and " + std::to_string(numbers.size() - named) + " more";
  return words;
}

std::string rows_word(std::size_t count) { return count == 1 ? "row " : "rows "; }

}  // namespace

void JobBook::tell(const std::string& words) {
  if (notice_) notice_(words);
}

// Rows this station has not claimed yet: a free row, else a lost station's
// uncertain row, else a wait for the other stations. Called with the lock
// held; returns without a task when it waited, the database was lost, or
// nothing is left (finished_).
std::optional<Task> JobBook::take_shared(std::unique_lock<std::mutex>& lock, const std::string& port) {
  const bool in_grace = std::chrono::steady_clock::now() < uncertain_after_;
  for (const bool uncertain : {false, true}) {
    if (uncertain && in_grace) break;
    if (std::optional<Task> task = claim(lock, port, uncertain)) {
      if (state_[task->index].phase != Phase::done) return task;
      // Settled by the choice, or written elsewhere: recorded as this
      // encoder's step, nothing sent; then the encoder asks again.
      JournalRow row = state_[task->index];
      row.port = port;
      lock.unlock();
      settle(task->index, std::move(row), true);
      lock.lock();
      return std::nullopt;
    }
    if (journal_lost_ || stop_cause_ || finished_) return std::nullopt;
  }
  if (!wait_for_others(lock)) finished_ = true;
  return std::nullopt;
}

// A row of the shared journal, claimed without the book's lock (the
// database may take a while) and taken as the journal had it: another
// station may have tried it since this run began. An uncertain row of a
// lost station is settled by the operator's choice as this station's own.
std::optional<Task> JobBook::claim(std::unique_lock<std::mutex>& lock, const std::string& port, bool uncertain) {
  lock.unlock();
  std::optional<JournalRow> claimed;
  std::exception_ptr failure;
  try {
    claimed = uncertain ? journal_->claim_uncertain(port) : journal_->claim(port);
  } catch (const JournalUnreachable& lost) {
    journal_lost(lost.what());
  } catch (...) {
    failure = std::current_exception();
  }
  if (claimed && claimed->number >= 1 && claimed->number <= state_.size()) {
    claimed->result.number = claimed->number;
    if (uncertain && claimed->phase == Phase::written) {
      // The device answered its write; only the read-back is missing.
      claimed->phase = Phase::done;
      claimed->result.state = RowState::written;
      claimed->result.detail = written_not_read_back;
    } else if (uncertain) {
      apply_choice(*claimed);
    }
  }
  lock.lock();
  if (failure) std::rethrow_exception(failure);
  if (!claimed || claimed->number < 1 || claimed->number > state_.size()) return std::nullopt;
  return hold_claimed(std::move(*claimed));
}

std::optional<Task> JobBook::hold_claimed(JournalRow claimed) {
  const std::size_t index = claimed.number - 1;
  const bool check_card = claimed.phase == Phase::armed;  // a lost station's, --uncertain read
  state_[index] = std::move(claimed);
  held_rows_[index] = true;
  ++held_;
  told_waiting_ = false;
  return Task{index, check_card};
}

// Nothing to claim: waits one poll_every while rows may still come free
// (other stations hold them under live leases, or this station's encoders
// hold some that may go back), true then; false when nothing is left for
// this station, said in words.
bool JobBook::wait_for_others(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  Journal::Outlook outlook;
  bool reached = true;
  try {
    outlook = journal_->outlook();
  } catch (const JournalUnreachable& lost) {
    journal_lost(lost.what());
    reached = false;
  }
  lock.lock();
  if (!reached || stop_cause_ || outlook.free > 0) return true;
  if (outlook.lapsed > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= uncertain_after_) return true;  // claim_uncertain takes them
    moved_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(options_.poll_every, uncertain_after_ - now));
    return true;
  }
  if (!outlook.elsewhere.empty() || held_ > 0) {
    // Said once a spell of waiting, not at every look.
    if (!outlook.elsewhere.empty() && !told_waiting_) {
      told_waiting_ = true;
      const std::string words =
          "no row of " + journal_->path() + " is free: " + rows_word(outlook.elsewhere.size()) +
          row_list(outlook.elsewhere) + (outlook.elsewhere.size() == 1 ? " is" : " are") +
          " held by other stations; waiting for them to finish or for their leases to run out (Ctrl-C stops)";
      lock.unlock();
      tell(words);
      lock.lock();
    }
    moved_.wait_for(lock, options_.poll_every);
    return true;
  }
  if (finished_) return false;
  const std::string words = ending_words(outlook);
  finished_ = true;
  moved_.notify_all();
  lock.unlock();
  tell(words);
  lock.lock();
  return false;
}

// Why the job ends for this station: every row done, or only uncertain rows
// left (other stations', and this one's own bound to a lost encoder).
std::string JobBook::ending_words(const Journal::Outlook& outlook) const {
  std::vector<std::size_t> uncertain = outlook.uncertain;
  for (const JournalRow& row : state_) {
    const bool own = std::find(ports_.begin(), ports_.end(), row.port) != ports_.end();
    if (row.phase == Phase::armed && own) uncertain.push_back(row.number);
  }
  std::sort(uncertain.begin(), uncertain.end());
  uncertain.erase(std::unique(uncertain.begin(), uncertain.end()), uncertain.end());
  if (uncertain.empty()) return "every row of " + journal_->path() + " is done: the job is finished";
  return "nothing is left for this station in " + journal_->path() +
         " but uncertain rows: " + rows_word(uncertain.size()) + row_list(uncertain) +
         ", whose write was cut off; each waits for its card to be swiped once at the station that holds it "
         "(or at any, once that station's lease runs out)";
}

// A step of a held row, recorded before the caller sends anything more:
// while the database is lost it waits for it to come back.
void JobBook::record_shared(std::size_t index, const JournalRow& row) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      moved_.wait(lock, [&] { return !journal_lost_ || stop_cause_; });
      if (dropped_[index]) {
        dropped_[index] = false;
        held_rows_[index] = false;
        --held_;
        moved_.notify_all();
        throw RowDropped("row " + std::to_string(row.number) + " was claimed by another station while " +
                         journal_->path() + " was away: dropped here, nothing more is sent for it");
      }
      if (journal_lost_) {
        // Stopped while the database was away: a write whose armed step
        // could not be recorded was not sent; an outcome that could not be
        // recorded leaves the row armed on the server, so uncertain.
        JournalRow& kept = state_[index];
        if (row.phase != Phase::armed || kept.phase == Phase::armed) {
          kept.phase = Phase::armed;
          kept.result.state = RowState::uncertain;
          kept.result.detail = "its outcome could not be recorded: " + journal_->path() + " was lost";
        }
        held_rows_[index] = false;
        --held_;
        moved_.notify_all();
        throw StepAbandoned("stopped while " + journal_->path() + " was lost");
      }
    }
    try {
      journal_->record(row);
      return;
    } catch (const JournalUnreachable& lost) {
      journal_lost(lost.what());
    } catch (const ClaimLost& taken) {
      std::lock_guard lock(mutex_);
      held_rows_[index] = false;
      --held_;
      moved_.notify_all();
      throw RowDropped(taken.what());
    }
  }
}

void JobBook::journal_lost(const std::string& words) {
  {
    std::lock_guard lock(mutex_);
    if (journal_lost_) return;
    journal_lost_ = true;
    moved_.notify_all();
  }
  tell("lost the database: " + words +
       ". No card is armed until it answers again; this station tries to reach it every few seconds "
       "(Ctrl-C stops)");
}

void JobBook::journal_back(const std::vector<std::size_t>& lost) {
  std::vector<std::size_t> taken;
  {
    std::lock_guard lock(mutex_);
    for (const std::size_t number : lost) {
      if (number < 1 || number > state_.size()) continue;
      const std::size_t index = number - 1;
      taken.push_back(number);
      if (held_rows_[index]) {
        dropped_[index] = true;  // its encoder's next step drops it
      } else {
        state_[index].port = "another station";  // an uncertain row of this station's, settled elsewhere
      }
    }
    journal_lost_ = false;
    told_waiting_ = false;
    uncertain_after_ = std::chrono::steady_clock::now() + options_.back_grace;
    moved_.notify_all();
  }
  tell(journal_->path() + " answers again: " +
       (taken.empty() ? std::string("this station's claims hold; it goes on")
                      : rows_word(taken.size()) + row_list(taken) + (taken.size() == 1 ? " was" : " were") +
                            " claimed by another station meanwhile and dropped here; it goes on with the rest"));
}

bool JobBook::journal_is_lost() const {
  std::lock_guard lock(mutex_);
  return journal_lost_;
}

}  // namespace tavex::job
