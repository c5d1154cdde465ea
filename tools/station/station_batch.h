// SPDX-License-Identifier: MIT
// The station's batch: a card list posted to POST /api/batch runs as a job
// (job_runner.h) across every device of the station, each on a thread of its
// own that holds its device from the batch's start to its end, so that a
// page that is reloaded or closed leaves it running. Each device takes the
// next row in order; a row that fails on one does not stop the others, and
// a device lost mid-batch puts its row back (or leaves it uncertain when its
// write was armed) and rejoins once it answers again. GET /api/batch tells
// the state, the counts, the rows (never track data) and each device's part;
// pause, resume and stop control it; results.csv is the tool's --results
// file. Progress goes out as events: batch (state changes), batch-row (a row
// begins), batch-swipe (a swipe is needed), batch-result (a row's result),
// batch-notice (a device lost or back); those of one device carry "encoder"
// (from 1) and "port".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch_engine.h"
#include "batch_words.h"
#include "event_hub.h"
#include "job_runner.h"
#include "station_batch_journal.h"
#include "station_batch_request.h"
#include "station_service.h"

namespace tavex::station {

class StationBatchEncoders;

class StationBatch {
 public:
  // services: the station's devices, numbered from 1 in this order.
  StationBatch(std::vector<StationService*> services, EventHub& events);
  StationBatch(StationService& service, EventHub& events)
      : StationBatch(std::vector<StationService*>{&service}, events) {}
  ~StationBatch();
  StationBatch(const StationBatch&) = delete;
  StationBatch& operator=(const StationBatch&) = delete;

  // POST /api/batch: card_list is the request's body, query its parameters
  // (station_batch_request.h). An empty body with rows= runs those rows of
  // the last batch's card list again (kept in memory until the next batch
  // or the station stops). 202 with the state once it runs, on every device
  // that is free (those busy or away stay out of it); 400 for a body or a
  // parameter that cannot be used, 409 while a batch runs or when no device
  // is free, 503 without a device; nothing is sent for any of them.
  ApiAnswer start(const std::string& card_list, const std::string& query);
  ApiAnswer state() const;
  ApiAnswer pause();
  ApiAnswer resume();
  ApiAnswer stop();
  // The results file of the running or last batch, or nothing before the first.
  std::optional<std::string> results_csv() const;

  // The station's devices from now on, numbered from 1 in this order (before
  // the first batch): those of the station that assembles them.
  void use_devices(std::vector<StationService*> services);
  // Every batch from now on is recorded in this journal (before the first).
  void use_journal(StationJournal options);
  // GET /api/job: the shared job's status, at every station.
  ApiAnswer job_status() const { return shared_job_status(journal_options_); }

  // The station stops: the batch is stopped (the devices cancelled) and its
  // thread has ended on return, so that no device is used after it.
  void stop_for_shutdown();

 private:
  enum class Phase { idle, running, finished };

  // What start() checked, ready to run.
  struct Job {
    std::vector<batch::BatchRow> rows;       // the rows selected, numbered as in the card list
    std::vector<batch::BatchRow> job_rows;   // the same, numbered from 1 in order, as the job's book has them
    std::vector<batch::BatchRow> card_list;  // the card list posted, whole; empty for rows= alone
    std::string source;                      // what makes the card list itself: its bytes, or the run's parameters
    std::string selection;                   // rows= as ranges, "2-2,5-7"; empty: every row
    std::string description;                 // the card list in words, for the journal
    batch::BatchOptions options;
    job::UncertainChoice uncertain = job::UncertainChoice::read;
    bool replace = false;
    std::unique_ptr<job::Journal> journal;  // null: none
  };
  // One device's part in the batch.
  struct EncoderPart {
    std::size_t number = 0;  // the station's, from 1
    std::string port;
    bool in_batch = false;  // held at the start
    std::size_t slot = 0;   // its index among the batch's encoders, when in it
    std::size_t row = 0;    // the row it works on, as numbered in the card list; 0 between rows
    std::optional<job::SwipeFor> step;
    std::array<std::size_t, batch::count_kinds> counts{};
  };
  std::optional<ApiAnswer> prepare(const std::string& card_list, const std::string& query, Job& job) const;
  // The card list of the request (its rows, what identifies it), into job.
  std::optional<ApiAnswer> card_list_of(const std::string& card_list, const BatchRequest& request,
                                        const batch::CharacterRules& rules, std::vector<batch::BatchRow>& rows,
                                        Job& job) const;
  std::optional<ApiAnswer> open_journal(Job& job) const;
  // The rows the book had when the job began (a resumed job's, done before).
  void show_resumed(const job::JobBook& book);
  // Holds every device that is free; the refusal when none is.
  std::optional<ApiAnswer> hold_devices(std::vector<std::size_t>& held);
  void begin(const Job& job, const std::vector<std::size_t>& held);  // the lock is held
  void run(Job& job);
  job::JobObserver observer();
  void on_row(std::size_t part, std::size_t row);
  void on_swipe(std::size_t part, std::size_t row, job::SwipeFor what);
  void on_result(std::size_t part, const batch::RowResult& result);
  std::size_t part_of(const std::string& port) const;  // in parts_, by the job's name
  Json state_json() const;                             // the lock is held
  void add_journal(Json& json) const;                  // the lock is held
  Json counts_json() const;                            // the lock is held
  Json encoders_json() const;                          // the lock is held
  Json part_json(const EncoderPart& part) const;       // the lock is held
  static Json part_counts_json(const EncoderPart& part);
  // What the station's list of encoders shows of the batch on this one: its
  // row and counts, or nothing once the batch has ended. The lock is held.
  void tell_device(const EncoderPart& part, bool ended = false);
  std::string state_word() const;  // the lock is held
  // The event, with the next version, under the lock: the events go out in
  // the order of their versions.
  void publish(const char* type, Json data);
  void publish_state();  // the lock is held
  void join();

  std::vector<StationService*> services_;
  EventHub& events_;
  std::mutex start_mutex_;  // one start at a time; guards thread_
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  Phase phase_ = Phase::idle;
  std::vector<batch::BatchRow> card_list_;  // the last card list posted, whole
  std::string card_source_;                 // and what identifies it
  StationJournal journal_options_;
  Json journal_view_ = nullptr;            // journal_json() between batches
  std::vector<batch::BatchRow> rows_;      // the batch's, numbered as in the card list
  std::vector<batch::RowResult> results_;  // one a row of rows_
  batch::BatchOptions options_;
  std::vector<EncoderPart> parts_;  // one a device of the station
  std::vector<std::string> names_;  // the job's name of each part
  std::string ended_;               // why it ended, once finished
  // Counts every change told as an event, never reset: a state of version N
  // holds every event up to N, so that a page applies only what is newer.
  std::uint64_t version_ = 0;
  std::unique_ptr<StationBatchEncoders> encoders_;
};

}  // namespace tavex::station
