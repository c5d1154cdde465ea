// SPDX-License-Identifier: MIT
#include "job_runner.h"

#include <exception>
#include <mutex>
#include <thread>

#include "journal_keeper.h"
#include "outcome_words.h"
#include "tavexmsr_device.h"

namespace tavex::job {

using batch::CardOutcome;
using batch::RowResult;
using batch::RowState;

namespace {

// The steps of one row's write as the journal records them: armed before the
// write goes out (its link test included), written once the device answered
// it with success, before the read-back's first frame.
class JournalledWrite final : public batch::CardEncoder {
 public:
  JournalledWrite(batch::CardEncoder& inner, JobBook& book, std::size_t index, std::string port, bool verify)
      : inner_(inner), book_(book), index_(index), port_(std::move(port)), verify_(verify) {}

  CardOutcome write_tracks(const batch::Tracks& tracks, int timeout_ms) override {
    book_.arm(index_, port_);
    armed_ = true;
    outcome_ = inner_.write_tracks(tracks, timeout_ms);
    if (outcome_.result == MSR_STATUS_OK) {
      wrote_ = true;
      if (verify_) book_.written(index_, outcome_.result);
    }
    return outcome_;
  }
  CardOutcome read_tracks(int timeout_ms) override { return inner_.read_tracks(timeout_ms); }

  bool armed() const noexcept { return armed_; }
  bool wrote() const noexcept { return wrote_; }
  const CardOutcome& outcome() const noexcept { return outcome_; }

 private:
  batch::CardEncoder& inner_;
  JobBook& book_;
  std::size_t index_;
  std::string port_;
  bool verify_;
  bool armed_ = false;
  bool wrote_ = false;
  CardOutcome outcome_;
};

bool ends_job(const RowResult& result) noexcept {
  return result.state == RowState::timed_out || result.state == RowState::interrupted;
}

bool lost_link(int result) noexcept { return result == MSR_LINK_ERROR; }

class Worker {
 public:
  Worker(JobEncoders& pool, std::size_t index, JobBook& book, const JobSettings& settings, const JobObserver& observer,
         std::mutex& reporting)
      : pool_(pool),
        index_(index),
        port_(pool.name(index)),
        book_(book),
        settings_(settings),
        observer_(observer),
        reporting_(reporting) {}

  void run() {
    while (!book_.stopped()) {
      if (pool_.stop_requested().load()) {
        RowResult cause;
        cause.state = RowState::interrupted;
        book_.stop(cause);
        break;
      }
      if (lost_) {
        if (!rejoin()) break;
        continue;
      }
      pool_.wait_before_row(index_);
      if (pool_.stop_requested().load()) continue;
      try {
        const std::optional<Task> task = book_.take(port_);
        if (!task) break;
        if (task->check_card) {
          check_card(task->index);
        } else {
          write_row(task->index);
        }
      } catch (const RowDropped& dropped) {
        notice(port_ + ": " + dropped.what());
      } catch (const StepAbandoned&) {
        break;  // the job was stopped while the database was lost
      }
    }
  }

 private:
  void report(const RowResult& result) {
    std::lock_guard lock(reporting_);
    if (observer_.on_result) observer_.on_result(port_, result);
  }
  void notice(const std::string& words) {
    std::lock_guard lock(reporting_);
    if (observer_.on_notice) observer_.on_notice(words);
  }
  void begin(std::size_t row) {
    std::lock_guard lock(reporting_);
    if (observer_.on_row) observer_.on_row(port_, row);
  }
  void prompt(std::size_t row, SwipeFor what) {
    std::lock_guard lock(reporting_);
    if (observer_.on_swipe) observer_.on_swipe(port_, row, what);
  }

  void lose(const RowResult& cause) {
    lost_ = true;
    notice(port_ + ": the link failed (" + batch::failure_words(cause.result, batch::CallKind::poll) +
           "); its rows go to the other encoders, and it rejoins when it answers again");
    book_.encoder_lost(cause);
  }

  // A link test every settings_.rejoin_every until the device answers again;
  // false when the job ends first.
  bool rejoin() {
    const auto step = std::chrono::milliseconds(50);
    for (auto waited = std::chrono::milliseconds(0); waited < settings_.rejoin_every; waited += step) {
      if (book_.idle() || pool_.stop_requested().load()) return false;
      std::this_thread::sleep_for(step);
    }
    if (!pool_.reopen(index_)) return true;
    lost_ = false;
    book_.encoder_back();
    notice(port_ + ": answers again; it takes rows again");
    return true;
  }

  void write_row(std::size_t index) {
    const batch::BatchRow& row = book_.row(index);
    begin(row.number);
    JournalledWrite steps(pool_.encoder(index_), book_, index, port_, settings_.verify);
    batch::RowObserver observer;
    observer.on_swipe = [this](std::size_t number, batch::SwipeStep step) {
      prompt(number, step == batch::SwipeStep::write ? SwipeFor::write : SwipeFor::verify);
    };
    RowResult result =
        batch::encode_row(steps, row, settings_.verify, settings_.timeout_ms, observer, settings_.characters);
    if (!steps.armed() || (steps.wrote() && !ends_job(result) && result.state != RowState::device_error)) {
      book_.finish(index, port_, result);  // refused before sending, or the row's own outcome
      report(result);
    } else if (steps.wrote()) {
      after_failed_read_back(index, result);
    } else {
      after_failed_write(index, result, steps.outcome());
    }
  }

  void after_failed_read_back(std::size_t index, const RowResult& failure) {
    RowResult kept = failure;
    kept.state = RowState::written;
    kept.detail = "written; not read back: " + failure.detail;
    book_.finish(index, port_, kept);
    report(kept);
    if (ends_job(failure)) {
      book_.stop(failure);
      pool_.interrupt_all();
    } else if (lost_link(failure.result)) {
      lose(failure);
    }
  }

  void after_failed_write(std::size_t index, const RowResult& failure, const CardOutcome& write) {
    if (write.unanswered || ends_job(failure)) {
      // Nothing reached the card: the link test failed, or no card came and
      // the device was cancelled.
      book_.put_back(index, port_, failure);
      report(failure);
      if (ends_job(failure)) {
        book_.stop(failure);
        pool_.interrupt_all();
      } else {
        lose(failure);
      }
    } else if (failure.state == RowState::device_error) {
      RowResult uncertain = failure;
      uncertain.state = RowState::uncertain;
      uncertain.detail =
          "its write was armed on " + port_ + " when " + failure.detail + ": the card may or may not hold it";
      book_.leave_uncertain(index, port_, uncertain.detail);
      report(uncertain);
      if (lost_link(failure.result)) lose(failure);
    } else {
      book_.finish(index, port_, failure);  // the device refused it
      report(failure);
    }
  }

  // An uncertain row: the operator swipes its card once; a card that holds
  // the row makes it done, any other card is written with it.
  void check_card(std::size_t index) {
    const batch::BatchRow& row = book_.row(index);
    begin(row.number);
    prompt(row.number, SwipeFor::check);
    const CardOutcome read = pool_.encoder(index_).read_tracks(settings_.timeout_ms);
    if (read.unanswered || read.result < 0 || read.result == MSR_NO_DATA) {
      RowResult failure;
      failure.number = row.number;
      failure.result = read.result;
      failure.state = read.result == MSR_NO_DATA       ? RowState::timed_out
                      : read.result == MSR_INTERRUPTED ? RowState::interrupted
                                                       : RowState::device_error;
      book_.leave_uncertain(index, port_,
                            "its card could not be read to check it: " + batch::card_failure_words(read.result));
      if (ends_job(failure)) {
        book_.stop(failure);
        pool_.interrupt_all();
      } else if (lost_link(read.result) || read.unanswered) {
        lose(failure);
      }
      return;
    }
    if (card_holds(row.tracks, read.tracks)) {
      RowResult found;
      found.number = row.number;
      found.result = read.result;
      found.state = settings_.verify ? RowState::verified : RowState::written;
      found.detail = "its card was read and holds it: the write that was cut off had gone through";
      book_.finish(index, port_, found);
      report(found);
      return;
    }
    write_row(index);  // blank or another card: this one is written now
  }

  JobEncoders& pool_;
  std::size_t index_;
  std::string port_;
  JobBook& book_;
  const JobSettings& settings_;
  const JobObserver& observer_;
  std::mutex& reporting_;
  bool lost_ = false;
};

}  // namespace

bool card_holds(const batch::Tracks& row, const batch::Tracks& card) {
  bool any = false;
  for (std::size_t track = 0; track < row.size(); ++track) {
    if (row[track].empty()) continue;
    any = true;
    if (row[track] != card[track]) return false;
  }
  return any;
}

void run_job(JobEncoders& pool, JobBook& book, const JobSettings& settings, const JobObserver& observer) {
  std::mutex reporting;
  std::mutex failure_lock;
  std::exception_ptr failure;
  // The first failure is kept for the caller; every encoder stops at once.
  const auto end_job = [&](std::exception_ptr error) {
    {
      std::lock_guard lock(failure_lock);
      if (!failure) failure = std::move(error);
    }
    RowResult cause;
    cause.state = RowState::device_error;
    book.stop(cause);
    pool.interrupt_all();
  };
  book.on_notice([&](const std::string& words) {
    std::lock_guard lock(reporting);
    if (observer.on_notice) observer.on_notice(words);
  });
  std::jthread keeper;
  if (book.journal() != nullptr && book.journal()->shared()) {
    keeper = std::jthread([&](const std::stop_token& stop) {
      try {
        keep_journal(stop, book, pool.stop_requested(), KeeperSettings{settings.reconnect_every});
      } catch (...) {
        // Without its keeper the station's leases would run out under it.
        end_job(std::current_exception());
      }
    });
  }
  {
    std::vector<std::jthread> threads;
    for (std::size_t index = 0; index < pool.size(); ++index) {
      threads.emplace_back([&, index] {
        try {
          Worker(pool, index, book, settings, observer, reporting).run();
        } catch (...) {
          // A journal step that cannot be recorded ends the job: nothing more
          // may be sent that it could not account for.
          end_job(std::current_exception());
        }
      });
    }
  }  // every encoder has stopped here
  if (keeper.joinable()) {
    keeper.request_stop();
    keeper.join();
  }
  book.on_notice(nullptr);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tavex::job
