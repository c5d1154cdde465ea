# SPDX-License-Identifier: MIT
# The header-only libraries of the tool and the emulator: CLI11, nlohmann's
# JSON, and Boost (Asio and Beast, the station's server; the target
# tavex_boost_asio). A native build finds Debian's packages, and cpp-httplib
# too (the target tavex_httplib), the HTTP client of the station's tests. A
# cross build for Windows has no packages for its target, so it takes the same
# headers from the host, in an include folder of the build tree that holds
# them and nothing else of the host's /usr/include: CLI11's and the JSON
# library's copied, Boost's (large) through a symbolic link.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  add_library(tavex_boost_asio INTERFACE IMPORTED GLOBAL)
  target_link_libraries(tavex_boost_asio INTERFACE Boost::headers)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(tavex_httplib INTERFACE IMPORTED GLOBAL)
  target_link_libraries(tavex_httplib INTERFACE PkgConfig::CPP_HTTPLIB)
  return()
endif()

set(TAVEXMSR_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's header-only libraries are, for cross builds")
set(tavex_header_dir ${CMAKE_BINARY_DIR}/header-only)
foreach(header CLI nlohmann boost)
  if(NOT EXISTS ${TAVEXMSR_HOST_INCLUDE_DIR}/${header})
    message(FATAL_ERROR "${TAVEXMSR_HOST_INCLUDE_DIR}/${header} is missing: scripts/install-deps installs it")
  endif()
endforeach()
file(COPY ${TAVEXMSR_HOST_INCLUDE_DIR}/CLI ${TAVEXMSR_HOST_INCLUDE_DIR}/nlohmann DESTINATION ${tavex_header_dir})
file(CREATE_LINK ${TAVEXMSR_HOST_INCLUDE_DIR}/boost ${tavex_header_dir}/boost SYMBOLIC)
foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json tavex_boost_asio)
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${target} SYSTEM INTERFACE ${tavex_header_dir})
  endif()
endforeach()
# Asio on Windows: Winsock, and its extensions (AcceptEx) from mswsock;
# Windows 7's API at least.
target_link_libraries(tavex_boost_asio INTERFACE ws2_32 mswsock)
target_compile_definitions(tavex_boost_asio INTERFACE _WIN32_WINNT=0x0601)
