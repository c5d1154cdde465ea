// SPDX-License-Identifier: MIT
// The rows of one job and where each one is, shared by the encoders that work
// it: each takes the next row in order, and every step of a row is recorded
// in the journal (when there is one) before the step's frame goes out. A row
// that could not be written on one encoder goes back for the others; a row
// whose write was armed when its encoder failed stays uncertain, bound to
// that encoder, until the operator has swiped the card (or said what to do).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "job_journal.h"
#include "track_checks.h"

namespace tavex::job {

// What to do with a row that may or may not be on its card: read the card
// once and write the row only when the card does not hold it, write it again
// without looking, or leave it as it is.
enum class UncertainChoice { read, rewrite, skip };

struct BookOptions {
  bool verify = false;
  std::size_t start_row = 1;
  UncertainChoice uncertain = UncertainChoice::read;
  batch::CharacterRules characters;  // for the words of rows refused before sending
  // A shared journal: how often a station with nothing to claim looks again
  // while other stations hold rows.
  std::chrono::milliseconds poll_every{2000};
  // Once the database is back after it was lost, how long a station leaves
  // the armed rows whose lease ran out meanwhile to their own stations,
  // which come back at about the same time and renew them: only those that
  // stay lapsed are uncertain.
  std::chrono::milliseconds back_grace{6000};
};

// Thrown by a step of a shared journal's row whose claim another station
// took (its lease ran out while the database was away): the book holds it
// no more, nothing of it was recorded, and nothing more may be sent for it.
class RowDropped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by a step that waited for a lost database when the job was stopped
// instead: nothing of the step was recorded, nothing more may be sent.
class StepAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a worker is given: a row to write, or an uncertain row whose card is
// to be read first.
struct Task {
  std::size_t index = 0;  // into the rows
  bool check_card = false;
};

// The words of a row whose device answered its write, whose read-back was
// never recorded.
extern const char* const written_not_read_back;

class JobBook {
 public:
  // The rows as journal says they were left (journal may be null: the job
  // keeps its rows in memory only). ports are the encoders of this run.
  JobBook(const std::vector<batch::BatchRow>& rows, Journal* journal, const BookOptions& options,
          std::vector<std::string> ports);

  // The next task for the encoder at port: its own uncertain rows first,
  // then the next row in order. Waits while other encoders hold rows that may
  // come back; empty once nothing is left to do or the job was stopped.
  // A shared journal's: then an uncertain row of a lost station, and while
  // other stations hold rows, it waits for them, looking again every
  // poll_every; while the database is lost, it waits for it.
  std::optional<Task> take(const std::string& port);

  // The steps of a row, each recorded before the caller sends anything more.
  // With a shared journal whose database is lost, a step waits until it is
  // back and then records; it throws RowDropped when the row's claim was
  // taken meanwhile, StepAbandoned when the job was stopped first.
  void arm(std::size_t index, const std::string& port);
  void written(std::size_t index, int status);
  void finish(std::size_t index, const std::string& port, batch::RowResult result);
  // Not written: back to the queue, with what happened as its outcome until
  // another encoder writes it.
  void put_back(std::size_t index, const std::string& port, batch::RowResult attempt);
  // Armed and unanswered: stays with port, the card may hold it.
  void leave_uncertain(std::size_t index, const std::string& port, const std::string& why);

  // An encoder left or came back. When the last one leaves the job stops,
  // cause the outcome that lost it.
  void encoder_lost(const batch::RowResult& cause);
  void encoder_back();

  // Ends the job: take() returns nothing from now on. The first cause is kept.
  void stop(const batch::RowResult& cause);
  bool stopped() const;
  std::optional<batch::RowResult> stop_cause() const;
  // Nothing to take and nothing held by an encoder (a lost encoder stops
  // trying to come back then).
  bool idle() const;

  // A shared journal's database lost (words: why, naming the server) or
  // back, the rows whose claims were taken meanwhile in lost: from the
  // journal's keeper, or a step that found it gone.
  void journal_lost(const std::string& words);
  void journal_back(const std::vector<std::size_t>& lost);
  bool journal_is_lost() const;
  Journal* journal() const noexcept { return journal_; }
  // Where the book's words go (the database lost and back, a station
  // waiting for others, why the job ended for it); called without the
  // book's lock.
  void on_notice(std::function<void(const std::string& words)> notice) { notice_ = std::move(notice); }

  const batch::BatchRow& row(std::size_t index) const { return rows_.at(index); }
  std::size_t size() const noexcept { return rows_.size(); }
  std::vector<batch::RowResult> results() const;
  std::vector<JournalRow> snapshot() const;

 private:
  bool shared() const noexcept;
  std::optional<Task> take_shared(std::unique_lock<std::mutex>& lock, const std::string& port);
  std::optional<Task> claim(std::unique_lock<std::mutex>& lock, const std::string& port, bool uncertain);
  std::optional<Task> hold_claimed(JournalRow claimed);
  bool wait_for_others(std::unique_lock<std::mutex>& lock);
  std::string ending_words(const Journal::Outlook& outlook) const;
  void tell(const std::string& words);
  void record_shared(std::size_t index, const JournalRow& row);
  void load_journal();
  void apply_choice(JournalRow& row) const;
  void record(std::size_t index);
  JournalRow current(std::size_t index) const;
  void settle(std::size_t index, JournalRow next, bool release);
  bool idle_locked() const;

  const std::vector<batch::BatchRow>& rows_;
  Journal* journal_;
  BookOptions options_;
  std::vector<std::string> ports_;
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  std::vector<JournalRow> state_;
  std::set<std::size_t> queue_;  // rows to write, by index
  std::vector<bool> held_rows_;
  std::size_t held_ = 0;  // rows an encoder is working on
  std::size_t live_encoders_ = 0;
  std::optional<batch::RowResult> stop_cause_;
  // A shared journal's.
  bool journal_lost_ = false;
  bool finished_ = false;  // nothing left that this station may take
  std::vector<bool> dropped_;
  std::chrono::steady_clock::time_point uncertain_after_{};  // back_grace's end
  bool told_waiting_ = false;  // said that it waits for other stations, since it last claimed a row
  std::function<void(const std::string&)> notice_;
};

}  // namespace tavex::job
