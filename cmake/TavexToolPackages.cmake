# SPDX-License-Identifier: MIT
# The header-only libraries of the tool and the emulator: CLI11, nlohmann's
# JSON and cpp-httplib (the target tavex_httplib). A native build finds
# Debian's packages. A cross build for Windows has no packages for its target,
# so it takes the same headers, copied into the build tree, so that their
# include folder holds them and nothing else of the host's /usr/include.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(tavex_httplib INTERFACE IMPORTED GLOBAL)
  target_link_libraries(tavex_httplib INTERFACE PkgConfig::CPP_HTTPLIB)
  return()
endif()

set(TAVEXMSR_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's header-only libraries are, for cross builds")
set(tavex_header_dir ${CMAKE_BINARY_DIR}/header-only)
foreach(header CLI nlohmann httplib.h)
  if(NOT EXISTS ${TAVEXMSR_HOST_INCLUDE_DIR}/${header})
    message(FATAL_ERROR "${TAVEXMSR_HOST_INCLUDE_DIR}/${header} is missing: scripts/install-deps installs it")
  endif()
  file(COPY ${TAVEXMSR_HOST_INCLUDE_DIR}/${header} DESTINATION ${tavex_header_dir})
endforeach()
foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json tavex_httplib)
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${target} SYSTEM INTERFACE ${tavex_header_dir})
  endif()
endforeach()
# cpp-httplib on Windows: Winsock.
target_link_libraries(tavex_httplib INTERFACE ws2_32)
