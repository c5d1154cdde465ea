// SPDX-License-Identifier: MIT
// The station's batch as GET /api/batch and its controls answer it: its
// state, counts, rows and each device's part; never track data.
#include "station_batch.h"
#include "station_batch_encoders.h"
#include "station_batch_words.h"

namespace tavex::station {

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

void StationBatch::tell_device(const EncoderPart& part, bool ended) {
  Json status = nullptr;
  if (!ended && part.in_batch) {
    status = Json{{"row", part.row == 0 ? Json(nullptr) : Json(part.row)}, {"counts", part_counts_json(part)}};
  }
  services_[part.number - 1]->set_batch_status(std::move(status));
}

Json StationBatch::encoders_json() const {
  Json list = Json::array();
  for (const EncoderPart& part : parts_) list.push_back(part_json(part));
  return list;
}

// The journal's batch between batches (one unfinished is resumed by posting
// its card list again), and the shared job worked.
void StationBatch::add_journal(Json& json) const {
  if (journal_options_.shared()) json["job"] = journal_options_.job;
  if (!journal_options_.journal.empty() && !journal_options_.shared() && phase_ != Phase::running) {
    json["journal"] = journal_view_;
  }
}

Json StationBatch::state_json() const {
  Json json{{"state", state_word()}, {"version", version_}};
  if (phase_ == Phase::idle) {
    add_journal(json);
    return json;
  }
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
  add_journal(json);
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
