// SPDX-License-Identifier: MIT
// Counts the system calls that the library makes on the calling thread: the
// benchmark program defines read, write, poll, ioctl and tcflush itself, so
// that the shared library's calls of them come here first, are counted while
// counting is on, and go on to the C library's.
#pragma once

namespace tavex::bench {

// The calls counted on this thread since the last start_counting().
void start_counting() noexcept;
long stop_counting() noexcept;

// Runs call() and returns the number of system calls it made.
template <class Call>
long system_calls_of(Call call) {
  start_counting();
  call();
  return stop_counting();
}

}  // namespace tavex::bench
