// SPDX-License-Identifier: MIT
#include "journal_keeper.h"

#include <thread>

namespace tavex::job {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds tick{50};  // how soon a stop is seen

// The database back: the leases renewed (by reconnect), then the claims
// another station took meanwhile found. False while it cannot be reached.
bool reach_again(Journal& journal, JobBook& book) {
  if (!journal.reconnect()) return false;
  std::vector<std::size_t> lost;
  try {
    lost = journal.claims_lost();
  } catch (const tool::ToolError&) {
    return false;  // lost again at once: tried again later
  }
  book.journal_back(lost);
  return true;
}

}  // namespace

void keep_journal(const std::stop_token& stop, JobBook& book, const std::atomic<bool>& stop_requested,
                  const KeeperSettings& settings) {
  Journal& journal = *book.journal();
  const std::chrono::milliseconds renew_every = journal.renew_every();
  Clock::time_point next_renewal = Clock::now() + renew_every;
  Clock::time_point next_attempt = Clock::now();
  bool stopping = false;
  while (!stop.stop_requested()) {
    std::this_thread::sleep_for(tick);
    if (stop_requested.load() && !stopping) {
      stopping = true;
      batch::RowResult cause;
      cause.state = batch::RowState::interrupted;
      book.stop(cause);
    }
    const Clock::time_point now = Clock::now();
    if (book.journal_is_lost()) {
      if (now < next_attempt) continue;
      next_attempt = now + settings.reconnect_every;
      if (reach_again(journal, book)) next_renewal = Clock::now() + renew_every;
    } else if (renew_every.count() > 0 && now >= next_renewal) {
      next_renewal = now + renew_every;
      try {
        journal.renew();
      } catch (const tool::ToolError& failed) {
        book.journal_lost(failed.what());
        next_attempt = Clock::now() + settings.reconnect_every;
      }
    }
  }
}

}  // namespace tavex::job
