// SPDX-License-Identifier: MIT
// Counts the kernel32 calls that a loaded DLL makes: its import address table
// entries for the port, I/O and event functions are pointed at counting
// wrappers that call on to kernel32. Only the calls of that DLL are counted,
// not those of the program that loaded it.
#pragma once

#include <string>

namespace tavex::test {

// Hooks the named module's imports from KERNEL32.dll. Returns an empty string,
// or what went wrong (no such module, no kernel32 imports, a page that could
// not be made writable).
std::string count_kernel32_calls_of(const char* module);

// The counted calls since the last reset: all of them, and among them the
// clock reads (QueryPerformanceCounter) on their own.
struct Kernel32Calls {
  long all = 0;
  long clock = 0;
};
void reset_kernel32_calls() noexcept;
Kernel32Calls kernel32_calls() noexcept;

// Runs call() and returns the kernel32 calls it made.
template <class Call>
Kernel32Calls kernel32_calls_of(Call call) {
  reset_kernel32_calls();
  call();
  return kernel32_calls();
}

}  // namespace tavex::test
