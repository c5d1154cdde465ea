// SPDX-License-Identifier: MIT
#include "wall_clock.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace tavex::trace {

namespace {

struct LocalTime {
  struct tm fields {};
  int millisecond = 0;
};

// Whole seconds and the milliseconds past them, rounded down, so that a line
// never shows a time later than it was.
LocalTime local_time_of(WallTime time) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch());
  auto seconds = since_epoch.count() / 1000;
  long long millisecond = since_epoch.count() % 1000;
  if (millisecond < 0) {
    millisecond += 1000;
    --seconds;
  }
  LocalTime local;
  const time_t whole = static_cast<time_t>(seconds);
  localtime_r(&whole, &local.fields);
  local.millisecond = static_cast<int>(millisecond);
  return local;
}

}  // namespace

std::string local_time_text(WallTime time) {
  const LocalTime local = local_time_of(time);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.fields.tm_hour, local.fields.tm_min,
                local.fields.tm_sec, local.millisecond);
  return text;
}

std::string iso_local_time_text(WallTime time) {
  const LocalTime local = local_time_of(time);
  // tm_gmtoff: seconds east of UTC, daylight saving time included.
  // Time zones lie within a day of UTC.
  const int offset_minutes = static_cast<int>(local.fields.tm_gmtoff / 60) % (24 * 60);
  const int away = std::abs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.fields.tm_year + 1900,
                local.fields.tm_mon + 1, local.fields.tm_mday, local.fields.tm_hour, local.fields.tm_min,
                local.fields.tm_sec, local.millisecond, offset_minutes < 0 ? '-' : '+', away / 60, away % 60);
  return text;
}

}  // namespace tavex::trace
