// SPDX-License-Identifier: MIT
// The station's batch: a card list posted to POST /api/batch runs on the
// batch engine of `tavex-msr batch` (batch_engine.h), on a thread of its own
// that holds the station's device from the first row to the last, so that a
// page that is reloaded or closed leaves it running. GET /api/batch tells its
// state, counts and rows (never track data); pause, resume and stop control
// it (batch_control.h); results.csv is the tool's --results file. Progress
// goes out as events: batch (state changes), batch-row (a row begins),
// batch-swipe (a swipe is needed), batch-result (a row's result).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch_control.h"
#include "batch_engine.h"
#include "event_hub.h"
#include "station_batch_request.h"
#include "station_service.h"

namespace tavex::station {

class StationBatch {
 public:
  StationBatch(StationService& service, EventHub& events);
  ~StationBatch();
  StationBatch(const StationBatch&) = delete;
  StationBatch& operator=(const StationBatch&) = delete;

  // POST /api/batch: card_list is the request's body, query its parameters
  // (station_batch_request.h). An empty body with rows= runs those rows of
  // the last batch's card list again (kept in memory until the next batch
  // or the station stops). 202 with the state once it runs; 400 for a body
  // or a parameter that cannot be used, 409 while a batch runs or the device
  // is busy, 503 without a device; nothing is sent for any of them.
  ApiAnswer start(const std::string& card_list, const std::string& query);
  ApiAnswer state() const;
  ApiAnswer pause();
  ApiAnswer resume();
  ApiAnswer stop();
  // The results file of the running or last batch, or nothing before the first.
  std::optional<std::string> results_csv() const;

  // The station stops: the batch is stopped (the device cancelled) and its
  // thread ends.
  void stop_for_shutdown();

 private:
  enum class Phase { idle, running, finished };

  // What start() checked, ready to run.
  struct Job {
    std::vector<batch::BatchRow> rows;       // the rows selected, numbered as in the card list
    std::vector<batch::BatchRow> card_list;  // the card list posted, whole; empty for rows= alone
    batch::BatchOptions options;
  };
  std::optional<ApiAnswer> prepare(const std::string& card_list, const std::string& query, Job& job) const;
  void run(const Job& job);
  std::size_t index_of(std::size_t row) const;  // in rows_; the lock is held
  Json state_json() const;                      // the lock is held
  Json counts_json() const;                     // the lock is held
  std::string state_word() const;               // the lock is held
  // The event, with the next version, under the lock: the events go out in
  // the order of their versions.
  void publish(const char* type, Json data);
  void publish_state();  // the lock is held
  void join();

  StationService& service_;
  EventHub& events_;
  std::mutex start_mutex_;  // one start at a time; guards thread_
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  Phase phase_ = Phase::idle;
  std::vector<batch::BatchRow> card_list_;  // the last card list posted, whole
  std::vector<batch::BatchRow> rows_;
  std::vector<batch::RowResult> results_;
  batch::BatchOptions options_;
  std::size_t current_row_ = 0;  // 0 between rows
  std::optional<batch::SwipeStep> step_;
  std::string ended_;  // why it ended, once finished
  // Counts every change told as an event, never reset: a state of version N
  // holds every event up to N, so that a page applies only what is newer.
  std::uint64_t version_ = 0;
  std::unique_ptr<batch::BatchControl> control_;
};

}  // namespace tavex::station
