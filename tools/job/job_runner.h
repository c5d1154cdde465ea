// SPDX-License-Identifier: MIT
// One batch job across several encoders: a thread per encoder, each taking
// the next row from the job's book and encoding it with the batch engine's
// encode_row, each with its own device handle. A row that fails on one
// encoder does not stop the others; an encoder whose link fails leaves the
// job (its row back in the queue, or uncertain when its write was armed) and
// a link test every few seconds brings it back.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "batch_engine.h"
#include "job_book.h"
#include "job_encoders.h"

namespace tavex::job {

// What a swipe is for: writing a row, reading it back, or reading the card of
// an uncertain row to see whether it holds it.
enum class SwipeFor { write, verify, check };

struct JobObserver {
  // Each called on the thread of the encoder at port, one call at a time.
  std::function<void(const std::string& port, std::size_t row, SwipeFor what)> on_swipe;
  std::function<void(const std::string& port, const batch::RowResult& result)> on_result;
  std::function<void(const std::string& words)> on_notice;  // an encoder lost, back
};

struct JobSettings {
  bool verify = false;
  int timeout_ms = 20000;
  batch::CharacterRules characters;
  std::chrono::milliseconds rejoin_every{3000};     // a lost encoder's link test
  std::chrono::milliseconds reconnect_every{2000};  // a shared journal's lost database
};

// Works the book with every encoder of pool until nothing is left, the job is
// stopped (no swipe, Ctrl-C, every encoder lost: book.stop_cause()) or a
// journal step fails, which is thrown here once every encoder has stopped.
// A shared journal is kept on a thread of its own meanwhile (its leases
// renewed, its database reached again once lost: journal_keeper.h), and the
// book's words go to observer.on_notice.
void run_job(EncoderPool& pool, JobBook& book, const JobSettings& settings, const JobObserver& observer);

// Whether a card read back holds the row: every track the row writes, as it
// writes it.
bool card_holds(const batch::Tracks& row, const batch::Tracks& card);

}  // namespace tavex::job
