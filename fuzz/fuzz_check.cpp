// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

namespace tavex::fuzz {

void invariant_broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace tavex::fuzz
