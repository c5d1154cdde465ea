// SPDX-License-Identifier: MIT
#include "station_batch.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "batch_words.h"
#include "station_batch_encoders.h"
#include "station_batch_words.h"
#include "tavexmsr_device.h"

namespace tavex::station {

namespace {

// A lost device's link test, until it answers again and rejoins the batch.
constexpr std::chrono::milliseconds rejoin_every{1000};

// Why the batch ended before its last row, from the row that stopped it.
std::string ended_words(const std::vector<batch::RowResult>& results, bool stopped) {
  for (const batch::RowResult& result : results) {
    if (!batch::stops_batch(result)) continue;
    if (result.state == batch::RowState::interrupted) break;
    return "stopped at row " + std::to_string(result.number) + ": " + result.detail;
  }
  return stopped ? "stopped by the operator; the rows after it were not run" : "every row was run";
}

}  // namespace

StationBatch::StationBatch(std::vector<StationService*> services, EventHub& events) : events_(events) {
  use_devices(std::move(services));
}

void StationBatch::use_devices(std::vector<StationService*> services) {
  std::lock_guard<std::mutex> lock(mutex_);
  services_ = std::move(services);
  parts_.clear();
  names_.clear();
  for (std::size_t index = 0; index < services_.size(); ++index) {
    EncoderPart part;
    part.number = index + 1;
    part.port = services_[index]->label();
    // The job knows each device by a name of its own: two virtual devices
    // share their port's.
    std::string name = part.port;
    if (std::find(names_.begin(), names_.end(), name) != names_.end()) name += "#" + std::to_string(part.number);
    names_.push_back(name);
    parts_.push_back(std::move(part));
  }
}

StationBatch::~StationBatch() { stop_for_shutdown(); }

void StationBatch::join() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (thread_.joinable()) thread_.join();
}

void StationBatch::stop_for_shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (encoders_ && phase_ == Phase::running) encoders_->stop();
  }
  join();
}

std::optional<ApiAnswer> StationBatch::hold_devices(std::vector<std::size_t>& held) {
  std::optional<ApiAnswer> first_refusal;
  for (std::size_t index = 0; index < services_.size(); ++index) {
    std::optional<ApiAnswer> refusal = services_[index]->hold_for_batch();
    if (!refusal) {
      held.push_back(index);
    } else if (!first_refusal) {
      first_refusal = std::move(refusal);
    }
  }
  if (!held.empty()) return std::nullopt;
  if (services_.size() > 1 && first_refusal->http_status == 409) {
    first_refusal->body["error"] = "no encoder is free for the batch: " + first_refusal->body.value("error", "");
  }
  return first_refusal;
}

ApiAnswer StationBatch::start(const std::string& card_list, const std::string& query) {
  std::lock_guard<std::mutex> starting(start_mutex_);
  Job job;
  if (std::optional<ApiAnswer> refusal = prepare(card_list, query, job)) return *refusal;
  if (std::optional<ApiAnswer> refusal = open_journal(job)) return *refusal;
  std::vector<std::size_t> held;
  if (std::optional<ApiAnswer> refusal = hold_devices(held)) return *refusal;
  // The batch before has let the devices go: its thread is ending, if not gone.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    begin(job, held);
  }
  try {
    thread_ = std::thread([this, job = std::move(job)]() mutable { run(job); });
  } catch (const std::system_error& error) {  // no thread to be had: nothing was sent
    std::lock_guard<std::mutex> lock(mutex_);
    encoders_->release_all();
    phase_ = Phase::finished;
    ended_ = std::string("the batch could not start: ") + error.what();
    publish_state();
    return {503, Json{{"error", ended_ + "; nothing was sent"}}};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return {202, state_json()};
}

void StationBatch::begin(const Job& job, const std::vector<std::size_t>& held) {
  if (!job.card_list.empty()) {
    card_list_ = job.card_list;
    card_source_ = job.source;
  }
  rows_ = job.rows;
  options_ = job.options;
  results_.assign(rows_.size(), batch::RowResult{});
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    results_[index].number = rows_[index].number;
    if (rows_[index].number < options_.start_row) results_[index].state = batch::RowState::skipped;
  }
  std::vector<StationService*> services;
  std::vector<std::string> names;
  for (EncoderPart& part : parts_) {
    part.in_batch = std::find(held.begin(), held.end(), part.number - 1) != held.end();
    part.row = 0;
    part.step.reset();
    part.counts = {};
    tell_device(part);
    if (!part.in_batch) continue;
    part.slot = services.size();
    services.push_back(services_[part.number - 1]);
    names.push_back(names_[part.number - 1]);
  }
  encoders_.reset();
  encoders_ =
      std::make_unique<StationBatchEncoders>(services, std::move(names), [this](std::size_t index, batch::SwipeStep) {
        // A step that a pause cancelled waits for its swipe again.
        std::size_t part = 0;
        std::optional<job::SwipeFor> step;
        std::size_t row = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          part = part_of(encoders_->name(index));
          step = parts_[part].step;
          row = parts_[part].row;
        }
        if (step) on_swipe(part, row, *step);
      });
  phase_ = Phase::running;
  ended_.clear();
  publish_state();
}

std::size_t StationBatch::part_of(const std::string& port) const {
  return static_cast<std::size_t>(std::find(names_.begin(), names_.end(), port) - names_.begin());
}

job::JobObserver StationBatch::observer() {
  job::JobObserver observer;
  observer.on_row = [this](const std::string& port, std::size_t row) { on_row(part_of(port), rows_[row - 1].number); };
  observer.on_swipe = [this](const std::string& port, std::size_t row, job::SwipeFor what) {
    on_swipe(part_of(port), rows_[row - 1].number, what);
  };
  observer.on_result = [this](const std::string& port, const batch::RowResult& result) {
    batch::RowResult shown = result;
    shown.number = rows_[result.number - 1].number;
    on_result(part_of(port), shown);
  };
  observer.on_notice = [this](const std::string& words) {
    std::lock_guard<std::mutex> lock(mutex_);
    publish("batch-notice", Json{{"notice", words}});
  };
  return observer;
}

void StationBatch::on_row(std::size_t part, std::size_t row) {
  std::lock_guard<std::mutex> lock(mutex_);
  EncoderPart& encoder = parts_[part];
  encoder.row = row;
  encoder.step.reset();
  tell_device(encoder);
  publish("batch-row", Json{{"row", row},
                            {"line", rows_[index_of(rows_, row)].line},
                            {"encoder", encoder.number},
                            {"port", encoder.port}});
}

void StationBatch::on_swipe(std::size_t part, std::size_t row, job::SwipeFor what) {
  std::lock_guard<std::mutex> lock(mutex_);
  EncoderPart& encoder = parts_[part];
  encoder.step = what;
  const std::string prompt = "row " + std::to_string(row) + ": " + swipe_prompt(what);
  publish("batch-swipe", Json{{"row", row},
                              {"step", step_word(what)},
                              {"timeout", options_.timeout_ms / 1000.0},
                              {"prompt", prompt},
                              {"encoder", encoder.number},
                              {"port", encoder.port}});
}

void StationBatch::on_result(std::size_t part, const batch::RowResult& result) {
  if (result.result == MSR_LINK_ERROR) services_[part]->batch_link_lost(result.detail);
  std::lock_guard<std::mutex> lock(mutex_);
  EncoderPart& encoder = parts_[part];
  const std::size_t index = index_of(rows_, result.number);
  results_[index] = result;
  encoder.row = 0;
  encoder.step.reset();
  const std::array<std::size_t, batch::count_kinds> counted = batch::count_rows({result});
  for (std::size_t kind = 0; kind < batch::count_kinds; ++kind) encoder.counts[kind] += counted[kind];
  tell_device(encoder);
  Json event = row_json(result, rows_[index].line);
  event["encoder"] = encoder.number;
  event["port"] = encoder.port;
  event["counts"] = counts_json();
  event["encoder_counts"] = part_counts_json(encoder);
  publish("batch-result", std::move(event));
}

namespace {

// A shared job's rows as the journal ends with them: those that other
// stations finished count as done here too. When the journal cannot be read
// any more, this station's own account stands.
void with_other_stations(const job::Journal& journal, std::vector<batch::RowResult>& results) {
  std::vector<job::JournalRow> rows;
  try {
    rows = journal.rows();
  } catch (const std::exception&) {
    return;
  }
  for (job::JournalRow& row : rows) {
    if (row.phase != job::Phase::done || row.number < 1 || row.number > results.size()) continue;
    row.result.number = row.number;
    results[row.number - 1] = row.result;
  }
}

}  // namespace

void StationBatch::show_resumed(const job::JobBook& book) {
  std::size_t done = 0;
  std::size_t uncertain = 0;
  for (const job::JournalRow& row : book.snapshot()) {
    done += row.phase == job::Phase::done ? 1 : 0;
    uncertain += row.phase == job::Phase::armed ? 1 : 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (batch::RowResult result : book.results()) {
    const std::size_t index = result.number - 1;
    result.number = rows_[index].number;
    results_[index] = std::move(result);
  }
  publish_state();
  if (done == 0 && uncertain == 0) return;
  publish("batch-notice",
          Json{{"notice", "resuming the batch of the journal: " + std::to_string(done) + " of " +
                              std::to_string(rows_.size()) + " rows done before, " + std::to_string(uncertain) +
                              " uncertain" + (uncertain == 0 ? "" : " (each is checked first)")}});
}

void StationBatch::run(Job& job) {
  job::BookOptions book_options;
  book_options.verify = job.options.verify;
  book_options.characters = job.options.characters;
  book_options.uncertain = job.uncertain;
  // start_row counts the card list's rows; the book counts those selected.
  book_options.start_row = 1;
  for (const batch::BatchRow& row : job.rows) {
    if (row.number < job.options.start_row) ++book_options.start_row;
  }
  job::JobSettings settings;
  settings.verify = job.options.verify;
  settings.timeout_ms = job.options.timeout_ms;
  settings.characters = job.options.characters;
  settings.rejoin_every = rejoin_every;
  std::vector<batch::RowResult> results;
  try {
    std::vector<std::string> names;
    for (std::size_t index = 0; index < encoders_->size(); ++index) names.push_back(encoders_->name(index));
    job::JobBook book(job.job_rows, job.journal.get(), book_options, names);
    show_resumed(book);
    try {
      job::run_job(*encoders_, book, settings, observer());
    } catch (const std::exception& error) {  // a journal step failed: nothing more was sent
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = std::string("the batch failed: ") + error.what();
    }
    results = book.results();
    if (job.journal && job.journal->shared()) with_other_stations(*job.journal, results);
    for (batch::RowResult& result : results) result.number = job.rows[result.number - 1].number;
  } catch (const std::exception& error) {  // a journal that cannot be read, no memory: the station goes on
    std::lock_guard<std::mutex> lock(mutex_);
    results = results_;
    ended_ = std::string("the batch failed: ") + error.what();
  }
  encoders_->release_all();
  job.journal.reset();  // closed, for the next batch and for its view
  Json view = journal_json(journal_options_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_.empty()) ended_ = ended_words(results, encoders_->stopping());
    results_ = std::move(results);
    journal_view_ = std::move(view);
    phase_ = Phase::finished;
    for (EncoderPart& part : parts_) {
      part.row = 0;
      part.step.reset();
      tell_device(part, true);
    }
    publish_state();
  }
}

}  // namespace tavex::station
