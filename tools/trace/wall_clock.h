// SPDX-License-Identifier: MIT
// A trace event's wall-clock time as an application's log would show it: in
// the local time zone, to the millisecond.
#pragma once

#include <chrono>
#include <string>

namespace tavex::trace {

using WallTime = std::chrono::system_clock::time_point;

// "11:35:07.123", local time.
std::string local_time_text(WallTime time);

// "2027-01-02T11:35:07.123+01:00": ISO 8601, local time with its offset from
// UTC ("+00:00" in UTC).
std::string iso_local_time_text(WallTime time);

}  // namespace tavex::trace
