// SPDX-License-Identifier: MIT
#include "station_batch.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "batch_csv.h"
#include "batch_words.h"
#include "device_limits.h"
#include "row_template.h"
#include "tavexmsr_device.h"

namespace tavex::station {

namespace {

ApiAnswer refused(const std::string& words) { return {400, Json{{"error", words + "; nothing was sent"}}}; }

const char* step_word(batch::SwipeStep step) { return step == batch::SwipeStep::write ? "write" : "verify"; }

// A row's result as the API and the events give it: the results file's
// fields, never the tracks.
Json row_json(const batch::RowResult& result, std::size_t line) {
  return Json{{"row", result.number},
              {"line", line},
              {"result", batch::row_state_word(result.state)},
              {"status", result.result},
              {"tracks_differing", result.differing_tracks},
              {"detail", result.detail}};
}

// Why the batch ended before its last row, from the row that stopped it.
std::string ended_words(const std::vector<batch::RowResult>& results, bool stopped) {
  for (const batch::RowResult& result : results) {
    if (!batch::stops_batch(result)) continue;
    if (result.state == batch::RowState::interrupted) break;
    return "stopped at row " + std::to_string(result.number) + ": " + result.detail;
  }
  return stopped ? "stopped by the operator; the rows after it were not run" : "every row was run";
}

// The rows of the numbered run the request names, into rows; the words of
// why it cannot be made otherwise (the first row that cannot be written).
std::optional<std::string> numbered_rows(const BatchRequest& request, const batch::CharacterRules& rules,
                                         std::vector<batch::BatchRow>& rows) {
  batch::RowTemplate run;
  run.patterns = request.patterns;
  run.start = request.first_number.value_or(1);
  run.count = request.count;
  run.end = request.last_number;
  std::optional<batch::CivilDate> date =
      request.date.empty() ? batch::local_date_today() : batch::parse_civil_date(request.date);
  if (!date) return std::string("today's date is not known to the station: give date=YYYY-MM-DD");
  run.date = *date;
  try {
    rows = batch::expand_row_template(run, rules);
  } catch (const std::invalid_argument& error) {
    return std::string("numbered run: ") + error.what();
  }
  return std::nullopt;
}

}  // namespace

StationBatch::StationBatch(StationService& service, EventHub& events) : service_(service), events_(events) {}

StationBatch::~StationBatch() {
  stop_for_shutdown();
  join();
}

void StationBatch::join() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (thread_.joinable()) thread_.join();
}

void StationBatch::stop_for_shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (control_) control_->stop();
}

std::optional<ApiAnswer> StationBatch::prepare(const std::string& card_list, const std::string& query, Job& job) const {
  const BatchRequestParse parse = parse_batch_query(query);
  if (!parse.problem.empty()) return refused(parse.problem);
  const BatchRequest& request = parse.request;
  batch::CharacterRules rules = service_.character_rules(request.force);
  rules.force_hint = "set the device's bits per character in Settings, or send the batch anyway (force=true)";
  std::vector<batch::BatchRow> rows;
  const bool numbered = request.numbered();
  if (numbered) {
    if (!card_list.empty()) return refused("a numbered run (track1 to track3) takes no card list: send an empty body");
    std::optional<std::string> problem = numbered_rows(request, rules, rows);
    if (problem) return refused(*problem);
  } else if (card_list.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!request.rows || card_list_.empty()) {
      return refused(
          "the body holds no card list: send the CSV (track1,track2,track3 a row), or rows= alone to run rows of "
          "the last batch's card list again");
    }
    rows = card_list_;
  } else {
    try {
      rows = batch::parse_batch_csv(card_list);
    } catch (const std::invalid_argument& error) {
      return refused(std::string("the card list: ") + error.what());
    }
    if (rows.empty()) return refused("the card list holds no rows");
  }
  const std::string range = " (1 to " + std::to_string(rows.size()) + ")";
  if (request.start_row > rows.size()) {
    return refused("start_row " + std::to_string(request.start_row) + " is not a row of the card list" + range);
  }
  for (const auto& [first, last] : request.rows.value_or(std::vector<std::pair<std::size_t, std::size_t>>{})) {
    if (last > rows.size()) return refused("rows: " + std::to_string(last) + " is not a row of the card list" + range);
  }
  for (const batch::BatchRow& row : rows) {
    if (selects(request, row.number)) job.rows.push_back(row);
  }
  job.options.verify = request.verify;
  job.options.timeout_ms = batch::card_timeout_ms(request.timeout_s);
  job.options.start_row = request.start_row;
  job.options.characters = rules;
  // A card list posted, or the run's rows, are kept for the next rows= alone.
  if (!card_list.empty() || numbered) job.card_list = std::move(rows);
  return std::nullopt;
}

ApiAnswer StationBatch::start(const std::string& card_list, const std::string& query) {
  std::lock_guard<std::mutex> starting(start_mutex_);
  Job job;
  if (std::optional<ApiAnswer> refusal = prepare(card_list, query, job)) return *refusal;
  if (std::optional<ApiAnswer> refusal = service_.hold_for_batch()) return *refusal;
  // The batch before has let the device go: its thread is ending, if not gone.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job.card_list.empty()) card_list_ = std::move(job.card_list);
    rows_ = job.rows;
    options_ = job.options;
    results_.assign(rows_.size(), batch::RowResult{});
    for (std::size_t index = 0; index < rows_.size(); ++index) {
      results_[index].number = rows_[index].number;
      if (rows_[index].number < options_.start_row) results_[index].state = batch::RowState::skipped;
    }
    phase_ = Phase::running;
    current_row_ = 0;
    step_.reset();
    ended_.clear();
    batch::HandleEncoder& encoder = service_.batch_encoder();
    control_ = std::make_unique<batch::BatchControl>([&encoder] { encoder.interrupt(); },
                                                     [&encoder] { msr_wait_answer(encoder.handle(), 0); });
    publish_state();
  }
  try {
    thread_ = std::thread([this, job = std::move(job)] { run(job); });
  } catch (const std::system_error& error) {  // no thread to be had: nothing was sent
    service_.release_from_batch();
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::finished;
    ended_ = std::string("the batch could not start: ") + error.what();
    publish_state();
    return {503, Json{{"error", ended_ + "; nothing was sent"}}};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return {202, state_json()};
}

void StationBatch::run(const Job& job) {
  batch::RowObserver observer;
  observer.on_row = [this](std::size_t row) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_row_ = row;
    step_.reset();
    publish("batch-row", Json{{"row", row}, {"line", rows_[index_of(row)].line}});
  };
  observer.on_swipe = [this](std::size_t row, batch::SwipeStep step) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = step;
    const std::string prompt = "row " + std::to_string(row) + ": " + batch::swipe_words(step);
    publish(
        "batch-swipe",
        Json{{"row", row}, {"step", step_word(step)}, {"timeout", options_.timeout_ms / 1000.0}, {"prompt", prompt}});
  };
  observer.on_result = [this](const batch::RowResult& result) {
    if (result.result == MSR_LINK_ERROR) service_.batch_link_lost(result.detail);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t index = index_of(result.number);
    results_[index] = result;
    step_.reset();
    Json event = row_json(result, rows_[index].line);
    event["counts"] = counts_json();
    publish("batch-result", std::move(event));
  };
  std::vector<batch::RowResult> results;
  try {
    results = batch::run_batch(service_.batch_encoder(), job.rows, job.options, observer, *control_);
  } catch (const std::exception& error) {  // no memory: the batch ends, the station goes on
    std::lock_guard<std::mutex> lock(mutex_);
    results = results_;
    ended_ = std::string("the batch failed: ") + error.what();
  }
  service_.release_from_batch();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_.empty()) ended_ = ended_words(results, control_->stopping());
    results_ = std::move(results);
    phase_ = Phase::finished;
    current_row_ = 0;
    step_.reset();
    publish_state();
  }
}

std::size_t StationBatch::index_of(std::size_t row) const {
  const auto found =
      std::lower_bound(rows_.begin(), rows_.end(), row,
                       [](const batch::BatchRow& each, std::size_t number) { return each.number < number; });
  return static_cast<std::size_t>(found - rows_.begin());
}

std::string StationBatch::state_word() const {
  if (phase_ == Phase::idle) return "idle";
  if (phase_ == Phase::finished) return "finished";
  if (control_->stopping()) return "stopping";
  return control_->paused() ? "paused" : "running";
}

Json StationBatch::counts_json() const {
  const std::array<std::size_t, batch::count_kinds> counts = batch::count_rows(results_);
  Json list = Json::array();
  for (std::size_t kind = 0; kind < batch::count_kinds; ++kind) {
    list.push_back({{"name", batch::count_words()[kind]}, {"count", counts[kind]}});
  }
  return Json{{"list", list}, {"summary", batch::counts_line(counts)}};
}

Json StationBatch::state_json() const {
  Json json{{"state", state_word()}, {"version", version_}};
  if (phase_ == Phase::idle) return json;
  json["verify"] = options_.verify;
  json["timeout"] = options_.timeout_ms / 1000.0;
  json["start_row"] = options_.start_row;
  json["total"] = rows_.size();
  json["counts"] = counts_json();
  Json current = nullptr;
  if (current_row_ != 0) {
    current = Json{{"row", current_row_}, {"line", rows_[index_of(current_row_)].line}, {"step", nullptr}};
    if (step_) {
      current["step"] = step_word(*step_);
      current["waiting"] =
          std::string("waiting for a swipe to ") + (*step_ == batch::SwipeStep::write ? "write" : "verify");
      current["prompt"] = batch::swipe_words(*step_);
    }
  }
  json["current"] = current;
  if (phase_ == Phase::finished) json["ended"] = ended_;
  Json rows = Json::array();
  for (std::size_t index = 0; index < results_.size(); ++index)
    rows.push_back(row_json(results_[index], rows_[index].line));
  json["rows"] = rows;
  return json;
}

void StationBatch::publish(const char* type, Json data) {
  data["version"] = ++version_;
  events_.publish(type, data.dump());
}

void StationBatch::publish_state() {
  Json state{{"state", state_word()}};
  if (phase_ != Phase::idle) state["counts"] = counts_json();
  if (phase_ == Phase::finished) state["ended"] = ended_;
  publish("batch", std::move(state));
}

ApiAnswer StationBatch::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {200, state_json()};
}

ApiAnswer StationBatch::pause() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::running) return {409, Json{{"error", "no batch is running"}}};
    if (!control_->pause()) {
      return {409, Json{{"error", control_->stopping() ? "the batch is stopping" : "the batch is paused already"}}};
    }
    publish_state();
    return {200, state_json()};
  }
}

ApiAnswer StationBatch::resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::running) return {409, Json{{"error", "no batch is running"}}};
    if (!control_->resume()) {
      return {409, Json{{"error", control_->stopping() ? "the batch is stopping" : "the batch is not paused"}}};
    }
    publish_state();
    return {200, state_json()};
  }
}

ApiAnswer StationBatch::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ != Phase::running) return {409, Json{{"error", "no batch is running"}}};
    if (!control_->stop()) return {409, Json{{"error", "the batch is stopping already"}}};
    publish_state();
    return {200, state_json()};
  }
}

std::optional<std::string> StationBatch::results_csv() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ == Phase::idle) return std::nullopt;
  return batch::results_csv(rows_, results_);
}

}  // namespace tavex::station
