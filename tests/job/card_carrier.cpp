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

CardCarrier::CardCarrier(std::string url, std::string job, std::vector<Encoder> encoders,
                         std::chrono::milliseconds swipe_after)
    : url_(std::move(url)),
      job_(std::move(job)),
      encoders_(std::move(encoders)),
      swipe_after_(swipe_after),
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

// The rows checked at this encoder now under a claim other than the one
// their write was cut off under (their station started again, or another
// took them over): the card set aside goes in its slot.
void CardCarrier::carry_to(const Encoder& encoder, pg_conn*& db) {
  {
    std::lock_guard lock(mutex_);
    if (aside_.empty()) return;
  }
  if (db == nullptr || PQstatus(db) != CONNECTION_OK) {
    PQfinish(db);
    db = PQconnectdb(url_.c_str());
  }
  const char* values[] = {job_.c_str(), encoder.device->port().c_str()};
  PGresult* result = PQexecParams(
      db, "SELECT number, coalesce(claim, '') FROM tavex_row WHERE job = $1 AND encoder = $2 AND phase = 'armed'", 2,
      nullptr, values, nullptr, nullptr, 0);
  std::lock_guard lock(mutex_);
  for (int row = 0; PQresultStatus(result) == PGRES_TUPLES_OK && row < PQntuples(result); ++row) {
    const auto aside = aside_.find(std::stoul(PQgetvalue(result, row, 0)));
    if (aside == aside_.end() || aside->second.claim == PQgetvalue(result, row, 1)) continue;
    if (file_text(encoder.card_file) != aside->second.card) replace_file(encoder.card_file, aside->second.card);
    aside_.erase(aside);
    ++carried_;
  }
  PQclear(result);
}

void CardCarrier::follow(std::size_t index, std::size_t& seen, std::optional<ArmedOperation>& armed) const {
  const std::string trace = encoders_[index].device->trace();
  const std::size_t end = trace.rfind('\n');
  if (end == std::string::npos || end + 1 <= seen) return;
  std::istringstream lines(trace.substr(seen, end + 1 - seen));
  seen = end + 1;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("host> ", 0) != 0) continue;
    const bool write = line.find("  arm write ") != std::string::npos;
    const bool read = line.size() >= 10 && line.compare(line.size() - 10, 10, "  arm read") == 0;
    armed.reset();  // a frame from the host ends what was armed
    if (write || read) armed = ArmedOperation{std::chrono::steady_clock::now() + swipe_after_, read};
  }
}

void CardCarrier::watch(const std::stop_token& stop) {
  PGconn* db = nullptr;
  std::vector<std::size_t> seen(encoders_.size(), 0);
  std::vector<std::optional<ArmedOperation>> armed(encoders_.size());
  while (!stop.stop_requested()) {
    for (std::size_t index = 0; index < encoders_.size(); ++index) {
      follow(index, seen[index], armed[index]);
      if (!armed[index] || std::chrono::steady_clock::now() < armed[index]->due) continue;
      if (armed[index]->read) carry_to(encoders_[index], db);
      encoders_[index].device->swipe();
      armed[index].reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  PQfinish(db);
}

}  // namespace tavex::test
