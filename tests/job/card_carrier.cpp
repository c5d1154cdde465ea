// SPDX-License-Identifier: MIT
#include "card_carrier.h"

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

// The rows checked at this encoder now, under a claim other than the one
// their write was cut off under: the card set aside goes in its slot.
void CardCarrier::carry_to(const Encoder& encoder, const std::string& port) {
  const auto rows = database_rows(
      url_, "SELECT number, coalesce(claim, '') FROM tavex_row WHERE job = $1 AND encoder = $2 AND phase = 'armed'",
      {job_, port});
  if (!rows) return;
  std::lock_guard lock(mutex_);
  for (const auto& row : *rows) {
    const auto aside = aside_.find(std::stoul(row[0]));
    if (aside == aside_.end() || aside->second.claim == row[1]) continue;
    if (file_text(encoder.card_file) != aside->second.card) replace_file(encoder.card_file, aside->second.card);
    aside_.erase(aside);
    ++carried_;
  }
}

void CardCarrier::watch(const std::stop_token& stop) {
  std::vector<std::size_t> seen(encoders_.size(), 0);  // how much of each trace was looked at
  while (!stop.stop_requested()) {
    bool waiting = false;
    {
      std::lock_guard lock(mutex_);
      waiting = !aside_.empty();
    }
    for (std::size_t index = 0; index < encoders_.size(); ++index) {
      const std::string trace = encoders_[index].device->trace();
      const std::size_t end = trace.rfind('\n');
      if (end == std::string::npos || end + 1 <= seen[index]) continue;
      const bool read_armed = trace.find("  arm read\n", seen[index]) != std::string::npos;
      seen[index] = end + 1;
      if (waiting && read_armed) carry_to(encoders_[index], encoders_[index].device->port());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waiting ? 1 : 10));
  }
}

}  // namespace tavex::test
