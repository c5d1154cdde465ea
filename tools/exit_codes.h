// SPDX-License-Identifier: MIT
// The tool's exit codes, named once: value, name, meaning. The --help text
// lists them from this table, so the two cannot drift apart.
#pragma once

#define TAVEX_MSR_EXIT_CODES(X)                                                             \
  X(0, success, "success")                                                                  \
  X(1, failure, "the tool could not run (for example, the virtual device failed to start)") \
  X(2, usage, "usage error: a bad option or argument, malformed hex, data too long")        \
  X(3, link,                                                                                \
    "link failure: the port could not be opened, or the device did not answer "             \
    "as the protocol expects")                                                              \
  X(4, device_status, "the device answered with an error status")                           \
  X(5, timed_out, "no card was swiped within --timeout seconds")                            \
  X(130, interrupted, "interrupted (Ctrl-C or a termination signal)")

namespace tavex::tool {

enum class ExitCode : int {
#define TAVEX_MSR_DEFINE_EXIT_CODE(value, name, meaning) name = value,
  TAVEX_MSR_EXIT_CODES(TAVEX_MSR_DEFINE_EXIT_CODE)
#undef TAVEX_MSR_DEFINE_EXIT_CODE
};

}  // namespace tavex::tool
