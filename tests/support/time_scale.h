// SPDX-License-Identifier: MIT
// One setting stretches the time bounds of every test: the environment
// variable TAVEX_TEST_TIME_SCALE, a number from 1 to 100 (such as 3 under the
// sanitizers, under Wine or on a loaded machine; 1 when unset). scaled()
// applies it to the bounds that a slow machine may overrun: the most a call
// may take, how long a test waits for something to happen. Lower bounds (a
// time-out must not end early) and the delays a test plays to the library
// (a gap longer than its interval time-out) are the behaviour under test and
// are never scaled, so no default bound is looser than before.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tavex::test {

// The scale, read once; throws std::invalid_argument (which fails the test
// with this message) when the variable holds anything else.
inline double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("TAVEX_TEST_TIME_SCALE");
    if (text == nullptr || *text == '\0') {
      return 1.0;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 1.0 && value <= 100.0)) {
      throw std::invalid_argument(std::string("TAVEX_TEST_TIME_SCALE=") + text +
                                  ": expected a number from 1 to 100, such as 3");
    }
    return value;
  }();
  return scale;
}

// A time bound stretched by the scale, in whole milliseconds (rounded up).
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound) {
  const double ms = std::chrono::duration<double, std::milli>(bound).count() * time_scale();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::ceil(ms)));
}

// A bound that tells one time-out from a longer one (the 100 ms interval from
// the 1 s total): stretched, but never to the longer one.
template <class Rep, class Period, class LimitRep, class LimitPeriod>
std::chrono::milliseconds scaled_below(std::chrono::duration<Rep, Period> bound,
                                       std::chrono::duration<LimitRep, LimitPeriod> longer) {
  const auto limit = std::chrono::ceil<std::chrono::milliseconds>(longer) - std::chrono::milliseconds(1);
  return std::min(scaled(bound), limit);
}

}  // namespace tavex::test
