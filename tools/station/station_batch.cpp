// SPDX-License-Identifier: MIT
#include "station_batch.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include "batch_csv.h"
#include "batch_words.h"
#include "device_limits.h"
#include "row_template.h"
#include "station_batch_encoders.h"
#include "tavexmsr_device.h"

namespace tavex::station {

namespace {

ApiAnswer refused(const std::string& words) { return {400, Json{{"error", words + "; nothing was sent"}}}; }

// A lost device's link test, until it answers again and rejoins the batch.
constexpr std::chrono::milliseconds rejoin_every{1000};

const char* step_word(job::SwipeFor step) {
  return step == job::SwipeFor::write ? "write" : step == job::SwipeFor::verify ? "verify" : "check";
}

std::string swipe_prompt(job::SwipeFor step) {
  if (step == job::SwipeFor::write) return batch::swipe_words(batch::SwipeStep::write);
  if (step == job::SwipeFor::verify) return batch::swipe_words(batch::SwipeStep::verify);
  return "swipe the card whose write was cut off, once, to see whether it holds the row";
}

std::string waiting_words(job::SwipeFor step) { return std::string("waiting for a swipe to ") + step_word(step); }

// Where the row numbered so in the card list is in rows (numbered in order).
std::size_t index_of(const std::vector<batch::BatchRow>& rows, std::size_t number) {
  const auto found = std::lower_bound(rows.begin(), rows.end(), number,
                                      [](const batch::BatchRow& each, std::size_t n) { return each.number < n; });
  return static_cast<std::size_t>(found - rows.begin());
}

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

StationBatch::StationBatch(std::vector<StationService*> services, EventHub& events)
    : services_(std::move(services)), events_(events) {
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
  if (encoders_ && phase_ == Phase::running) encoders_->stop();
}

std::optional<ApiAnswer> StationBatch::prepare(const std::string& card_list, const std::string& query, Job& job) const {
  const BatchRequestParse parse = parse_batch_query(query);
  if (!parse.problem.empty()) return refused(parse.problem);
  const BatchRequest& request = parse.request;
  // The devices of one station are set alike; the first one's settings stand for all.
  batch::CharacterRules rules = services_.front()->character_rules(request.force);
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
    if (!selects(request, row.number)) continue;
    job.rows.push_back(row);
    job.job_rows.push_back(row);
    job.job_rows.back().number = job.job_rows.size();
  }
  job.options.verify = request.verify;
  job.options.timeout_ms = batch::card_timeout_ms(request.timeout_s);
  job.options.start_row = request.start_row;
  job.options.characters = rules;
  // A card list posted, or the run's rows, are kept for the next rows= alone.
  if (!card_list.empty() || numbered) job.card_list = std::move(rows);
  return std::nullopt;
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
  std::vector<std::size_t> held;
  if (std::optional<ApiAnswer> refusal = hold_devices(held)) return *refusal;
  // The batch before has let the devices go: its thread is ending, if not gone.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    begin(job, held);
  }
  try {
    thread_ = std::thread([this, job = std::move(job)] { run(job); });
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
  if (!job.card_list.empty()) card_list_ = job.card_list;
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
  Json event = row_json(result, rows_[index].line);
  event["encoder"] = encoder.number;
  event["port"] = encoder.port;
  event["counts"] = counts_json();
  event["encoder_counts"] = part_counts_json(encoder);
  publish("batch-result", std::move(event));
}

void StationBatch::run(const Job& job) {
  job::BookOptions book_options;
  book_options.verify = job.options.verify;
  book_options.characters = job.options.characters;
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
    job::JobBook book(job.job_rows, nullptr, book_options, names);
    try {
      job::run_job(*encoders_, book, settings, observer());
    } catch (const std::exception& error) {  // a journal step failed: nothing more was sent
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = std::string("the batch failed: ") + error.what();
    }
    results = book.results();
    for (batch::RowResult& result : results) result.number = job.rows[result.number - 1].number;
  } catch (const std::exception& error) {  // no memory: the batch ends, the station goes on
    std::lock_guard<std::mutex> lock(mutex_);
    results = results_;
    ended_ = std::string("the batch failed: ") + error.what();
  }
  encoders_->release_all();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_.empty()) ended_ = ended_words(results, encoders_->stopping());
    results_ = std::move(results);
    phase_ = Phase::finished;
    for (EncoderPart& part : parts_) {
      part.row = 0;
      part.step.reset();
    }
    publish_state();
  }
}

std::string StationBatch::state_word() const {
  if (phase_ == Phase::idle) return "idle";
  if (phase_ == Phase::finished) return "finished";
  if (encoders_->stopping()) return "stopping";
  return encoders_->paused() ? "paused" : "running";
}

Json StationBatch::counts_json() const {
  const std::array<std::size_t, batch::count_kinds> counts = batch::count_rows(results_);
  Json list = Json::array();
  for (std::size_t kind = 0; kind < batch::count_kinds; ++kind) {
    list.push_back({{"name", batch::count_words()[kind]}, {"count", counts[kind]}});
  }
  return Json{{"list", list}, {"summary", batch::counts_line(counts)}};
}

// Where a device is in the batch: out of it, lost, waiting for a swipe,
// working on a row, or waiting for the next.
Json StationBatch::part_json(const EncoderPart& part) const {
  const bool running = phase_ == Phase::running;
  std::string state = "idle";
  if (running && !part.in_batch) {
    state = "not in the batch";
  } else if (running && !encoders_->held(part.slot)) {
    state = "lost";
  } else if (running && part.row != 0) {
    state = part.step ? "waiting for a swipe" : "working";
  }
  Json json{{"encoder", part.number}, {"port", part.port}, {"state", state}, {"row", nullptr}, {"step", nullptr}};
  if (part.row != 0) json["row"] = part.row;
  if (part.step) {
    json["step"] = step_word(*part.step);
    json["prompt"] = swipe_prompt(*part.step);
  }
  json["counts"] = part_counts_json(part);
  return json;
}

Json StationBatch::part_counts_json(const EncoderPart& part) {
  Json counts = Json::object();
  for (std::size_t kind = 0; kind < batch::count_kinds; ++kind) counts[batch::count_words()[kind]] = part.counts[kind];
  return counts;
}

Json StationBatch::encoders_json() const {
  Json list = Json::array();
  for (const EncoderPart& part : parts_) list.push_back(part_json(part));
  return list;
}

Json StationBatch::state_json() const {
  Json json{{"state", state_word()}, {"version", version_}};
  if (phase_ == Phase::idle) return json;
  json["verify"] = options_.verify;
  json["timeout"] = options_.timeout_ms / 1000.0;
  json["start_row"] = options_.start_row;
  json["total"] = rows_.size();
  json["counts"] = counts_json();
  // The first device's row that is in progress, as a batch on one showed it.
  Json current = nullptr;
  for (const EncoderPart& part : parts_) {
    if (part.row == 0) continue;
    current = Json{{"row", part.row}, {"line", rows_[index_of(rows_, part.row)].line}, {"step", nullptr}};
    if (part.step) {
      current["step"] = step_word(*part.step);
      current["waiting"] = waiting_words(*part.step);
      current["prompt"] = swipe_prompt(*part.step);
    }
    break;
  }
  json["current"] = current;
  json["encoders"] = encoders_json();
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != Phase::running) return {409, Json{{"error", "no batch is running"}}};
  if (!encoders_->pause()) {
    return {409, Json{{"error", encoders_->stopping() ? "the batch is stopping" : "the batch is paused already"}}};
  }
  publish_state();
  return {200, state_json()};
}

ApiAnswer StationBatch::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != Phase::running) return {409, Json{{"error", "no batch is running"}}};
  if (!encoders_->resume()) {
    return {409, Json{{"error", encoders_->stopping() ? "the batch is stopping" : "the batch is not paused"}}};
  }
  publish_state();
  return {200, state_json()};
}

ApiAnswer StationBatch::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != Phase::running) return {409, Json{{"error", "no batch is running"}}};
  if (!encoders_->stop()) return {409, Json{{"error", "the batch is stopping already"}}};
  publish_state();
  return {200, state_json()};
}

std::optional<std::string> StationBatch::results_csv() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ == Phase::idle) return std::nullopt;
  return batch::results_csv(rows_, results_);
}

}  // namespace tavex::station
