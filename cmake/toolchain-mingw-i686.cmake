# SPDX-License-Identifier: MIT
# 32-bit Windows (i686) with mingw-w64. No emulator: this Wine runs 64-bit
# programs only, so the build's 32-bit programs are built and inspected, not run.
set(TAVEX_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
