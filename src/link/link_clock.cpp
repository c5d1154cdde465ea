// SPDX-License-Identifier: MIT
// The link's clock in the library: the system's monotonic clock.
#include <chrono>

#include "link/deadline.h"

namespace tavex::link {

LinkClock::time_point LinkClock::now() noexcept {
  return time_point(std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

}  // namespace tavex::link
