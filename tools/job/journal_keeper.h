// SPDX-License-Identifier: MIT
// The upkeep of a shared journal while a job runs, on a thread of its own:
// the leases of the rows this station holds renewed every quarter of a
// lease, so that they run out only when the station dies or loses the
// database; the database reached again every few seconds once it was lost,
// the claims checked then; and Ctrl-C ending the book's waits.
#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>

#include "job_book.h"

namespace tavex::job {

struct KeeperSettings {
  std::chrono::milliseconds reconnect_every{2000};
};

// Runs until stop is requested. stop_requested: Ctrl-C or SIGTERM came,
// which stops the book (interrupted).
void keep_journal(const std::stop_token& stop, JobBook& book, const std::atomic<bool>& stop_requested,
                  const KeeperSettings& settings);

}  // namespace tavex::job
