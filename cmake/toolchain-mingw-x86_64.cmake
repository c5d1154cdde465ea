# SPDX-License-Identifier: MIT
# 64-bit Windows (x86_64) with mingw-w64. Programs of this build run under Wine.
set(TAVEX_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# Wine runs the build's programs where CMake needs to (tests, test discovery),
# through wine-run: a Wine prefix of the build's own and a wineserver kept
# running between programs (see that script).
find_program(TAVEX_WINE wine)
if(TAVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/wine-run --state=${CMAKE_BINARY_DIR}/wine --)
endif()
