// SPDX-License-Identifier: MIT
// CLI11, with the one warning that g++ 12 raises inside its string splitting
// at -O2 (a null dereference the optimiser imagines in std::string) kept out
// of our warning set.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <CLI/CLI.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
