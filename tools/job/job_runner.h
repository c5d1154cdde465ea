// SPDX-License-Identifier: MIT
// One batch job across several encoders: a thread per encoder, each taking
// the next row from the job's book and encoding it with the batch engine's
// encode_row, each with its own device handle. A row that fails on one
// encoder does not stop the others; an encoder whose link fails leaves the
// job (its row back in the queue, or uncertain when its write was armed) and
// a link test every few seconds brings it back.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "batch_engine.h"
#include "card_encoder.h"
#include "job_book.h"

namespace tavex::job {

// What run_job needs of the encoders it drives: the tool's ports
// (job_encoders.h) or the station's devices. Each encoder is used by one
// thread of the job at a time; interrupt_all and stop_requested from any.
class JobEncoders {
 public:
  virtual ~JobEncoders() = default;
  virtual std::size_t size() const noexcept = 0;
  // The encoder's name in the prompts, the progress and the journal; each
  // one its own.
  virtual const std::string& name(std::size_t index) const = 0;
  virtual batch::CardEncoder& encoder(std::size_t index) = 0;
  // After the encoder's link failed: opens it again; true when the device
  // answers the link test, and the encoder takes rows again.
  virtual bool reopen(std::size_t index) = 0;
  // Ends every card operation in progress with MSR_INTERRUPTED.
  virtual void interrupt_all() noexcept = 0;
  // True once the job is to stop (Ctrl-C, the operator).
  virtual const std::atomic<bool>& stop_requested() const noexcept = 0;
  // Called before the encoder takes each row: returns once it may (a
  // paused job waits here, holding no row).
  virtual void wait_before_row(std::size_t /*index*/) {}
};

// What a swipe is for: writing a row, reading it back, or reading the card of
// an uncertain row to see whether it holds it.
enum class SwipeFor { write, verify, check };

struct JobObserver {
  // Each called on the thread of the encoder at port, one call at a time.
  std::function<void(const std::string& port, std::size_t row)> on_row;  // a row's run begins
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
void run_job(JobEncoders& pool, JobBook& book, const JobSettings& settings, const JobObserver& observer);

// Whether a card read back holds the row: every track the row writes, as it
// writes it.
bool card_holds(const batch::Tracks& row, const batch::Tracks& card);

}  // namespace tavex::job
