// SPDX-License-Identifier: MIT
#include "card_carrier.h"

#include <libpq-fe.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "emulator_process.h"
#include "shared_job_harness.h"

namespace tavex::test {

namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whole, by a rename, as the emulator itself saves it: it never reads half a card.
void replace_file(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".carried";
  std::ofstream(fresh, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::rename(fresh, path);
}

}  // namespace

CardCarrier::CardCarrier(std::string url, std::string job, std::vector<Encoder> encoders)
    : url_(std::move(url)),
      job_(std::move(job)),
      encoders_(std::move(encoders)),
      watcher_([this](const std::stop_token& stop) { watch(stop); }) {}

CardCarrier::~CardCarrier() {
  watcher_.request_stop();
  if (watcher_.joinable()) watcher_.join();
}

bool CardCarrier::note_armed(const std::string& station) {
  const auto rows = database_rows(url_,
                                  "SELECT number, encoder, coalesce(claim, '') FROM tavex_row WHERE job = $1 AND "
                                  "phase = 'armed' AND ($2 = '' OR station = $2)",
                                  {job_, station});
  if (!rows) return false;
  std::lock_guard lock(mutex_);
  for (const auto& row : *rows) noted_[std::stoul(row[0])] = Armed{row[1], row[2]};
  return true;
}

void CardCarrier::set_aside_noted() {
  std::lock_guard lock(mutex_);
  for (const auto& [number, armed] : noted_) {
    // Set aside when its encoder stopped first; by now that encoder may
    // hold another row's card.
    const auto kept = aside_.find(number);
    if (kept != aside_.end() && kept->second.claim == armed.claim) continue;
    for (const Encoder& encoder : encoders_) {
      if (encoder.device->port() == armed.encoder) aside_[number] = Aside{file_text(encoder.card_file), armed.claim};
    }
  }
  noted_.clear();
}

std::size_t CardCarrier::carried() const {
  std::lock_guard lock(mutex_);
  return carried_;
}

// The rows set aside that a station has claimed since, under a new claim:
// their cards go to the slots of the encoders that will check them. A row
// is claimed before its encoder arms the read, which the swipe follows a
// swipe delay later: looking every few milliseconds is in time.
void CardCarrier::carry_claimed(pg_conn*& db) {
  std::string numbers = "{";
  {
    std::lock_guard lock(mutex_);
    for (const auto& [number, aside] : aside_) numbers += std::to_string(number) + ",";
  }
  if (numbers == "{") return;
  numbers.back() = '}';
  if (db == nullptr || PQstatus(db) != CONNECTION_OK) {
    PQfinish(db);
    db = PQconnectdb(url_.c_str());
    if (PQstatus(db) != CONNECTION_OK) return;  // the database is away: nothing is claimed meanwhile
  }
  const char* values[] = {job_.c_str(), numbers.c_str()};
  PGresult* result = PQexecParams(db,
                                  "SELECT number, encoder, coalesce(claim, '') FROM tavex_row WHERE job = $1 AND "
                                  "phase = 'armed' AND number = ANY($2::integer[])",
                                  2, nullptr, values, nullptr, nullptr, 0);
  std::lock_guard lock(mutex_);
  for (int row = 0; PQresultStatus(result) == PGRES_TUPLES_OK && row < PQntuples(result); ++row) {
    const auto aside = aside_.find(std::stoul(PQgetvalue(result, row, 0)));
    if (aside == aside_.end() || aside->second.claim == PQgetvalue(result, row, 2)) continue;
    for (const Encoder& encoder : encoders_) {
      if (encoder.device->port() != PQgetvalue(result, row, 1)) continue;
      if (file_text(encoder.card_file) != aside->second.card) replace_file(encoder.card_file, aside->second.card);
      ++carried_;
    }
    aside_.erase(aside);
  }
  PQclear(result);
}

void CardCarrier::watch(const std::stop_token& stop) {
  PGconn* db = nullptr;
  while (!stop.stop_requested()) {
    carry_claimed(db);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  PQfinish(db);
}

}  // namespace tavex::test
