# SPDX-License-Identifier: MIT
# Makes the Windows zip with CPack and checks that it holds what a Windows
# user needs, in one top folder, and no debugging information.
# The README for developers names only what the zip holds; with CC
# (mingw-w64's gcc) its gcc command builds the virtual encoder example
# against the unpacked zip alone, and with TOOLCHAIN (the build's toolchain
# file) so does its CMake project, through find_package(tavexmsr).
#   cmake -DCPACK=... -DBUILD_DIR=... -DOBJDUMP=... [-DCC=...] [-DTOOLCHAIN=...] -P check_zip.cmake
cmake_policy(VERSION 3.25)
set(out ${BUILD_DIR}/tests/windows/zip-check)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${out}
  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
file(GLOB zips ${out}/*.zip)
list(LENGTH zips count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G ZIP made no single zip:\n${said}")
endif()
get_filename_component(top ${zips} NAME_WLE)
file(ARCHIVE_EXTRACT INPUT ${zips} DESTINATION ${out}/unpacked)
set(required
  bin/tavex-msr.exe bin/tavex-msr-emulator.exe bin/tavexmsr.dll lib/tavexmsr.lib lib/tavexmsr.def
  include/tavexmsr.h include/tavexmsr_device.h LICENSE.txt README.txt
  lib/cmake/tavexmsr/tavexmsrConfig.cmake examples/read_write.c examples/read_many.c examples/virtual_encoder.c)
foreach(file IN LISTS required)
  if(NOT EXISTS ${out}/unpacked/${top}/${file})
    file(GLOB_RECURSE held RELATIVE ${out}/unpacked ${out}/unpacked/*)
    list(JOIN held "\n  " held)
    message(FATAL_ERROR "${top}.zip lacks ${top}/${file}; it holds:\n  ${held}")
  endif()
endforeach()
# Stripped: no .debug_info section left in the programs.
foreach(module bin/tavex-msr.exe bin/tavex-msr-emulator.exe bin/tavexmsr.dll)
  execute_process(COMMAND ${OBJDUMP} -h ${out}/unpacked/${top}/${module} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.debug_info")
    message(FATAL_ERROR "${module} in the zip still carries its debugging information")
  endif()
endforeach()
# What the README names is in the zip: every bin\, lib\, include\ and
# examples\ path it gives.
set(unpacked ${out}/unpacked/${top})
file(READ ${unpacked}/README.txt readme)
string(REGEX MATCHALL "(bin|lib|include|examples)(\\\\[A-Za-z0-9_.-]+)+" named "${readme}")
list(REMOVE_DUPLICATES named)
foreach(path IN LISTS named)
  string(REPLACE "\\" "/" path "${path}")
  string(REGEX REPLACE "\\.$" "" path "${path}")  # the end of a sentence
  if(NOT EXISTS ${unpacked}/${path})
    message(FATAL_ERROR "the README names ${path}, which the zip lacks")
  endif()
endforeach()
foreach(path bin/tavexmsr.dll lib/tavexmsr.def lib/cmake/tavexmsr include/tavexmsr.h examples/virtual_encoder.c)
  string(REPLACE "/" "\\" windows_path "${path}")
  string(FIND "${readme}" "${windows_path}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the README for developers says nothing of ${windows_path}")
  endif()
endforeach()

# The README's gcc command builds examples\virtual_encoder.c against the
# unpacked zip alone (mingw-w64's gcc in place of gcc).
if(CC)
  string(REGEX MATCH "\n  gcc ([^\n]+)" gcc_line "${readme}")
  if(NOT gcc_line)
    message(FATAL_ERROR "the README shows no gcc command")
  endif()
  string(REPLACE "\\" "/" gcc_arguments "${CMAKE_MATCH_1}")
  separate_arguments(gcc_arguments NATIVE_COMMAND "${gcc_arguments}")
  execute_process(COMMAND ${CC} ${gcc_arguments}
    WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README's gcc command does not build from the zip:\n${said}")
  endif()
endif()

# The README's CMake project finds the package in the zip's lib\cmake, links
# tavexmsr::tavexmsr and puts the DLL beside the program it builds.
if(TOOLCHAIN)
  string(REGEX MATCH "\n(  cmake_minimum_required[^\n]*\n(  [^\n]*\n)+)" project "${readme}")
  if(NOT project)
    message(FATAL_ERROR "the README shows no CMake project")
  endif()
  string(REGEX REPLACE "(^|\n)  " "\\1" project "${CMAKE_MATCH_1}")
  set(consumer ${out}/cmake-consumer)
  file(WRITE ${consumer}/CMakeLists.txt "${project}")
  file(COPY_FILE ${unpacked}/examples/virtual_encoder.c ${consumer}/main.c)
  # A cross build looks for packages under the toolchain's root only; on
  # Windows, CMAKE_PREFIX_PATH is where CMake looks.
  file(WRITE ${consumer}/toolchain.cmake
    "include(${TOOLCHAIN})\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${consumer} -B ${consumer}/build -G Ninja
      -DCMAKE_TOOLCHAIN_FILE=${consumer}/toolchain.cmake -DCMAKE_PREFIX_PATH=${unpacked}
    RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer}/build
      RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README's CMake project does not build against the zip:\n${project}\n${said}")
  endif()
  foreach(built my_encoder.exe tavexmsr.dll)
    if(NOT EXISTS ${consumer}/build/${built})
      message(FATAL_ERROR "the README's CMake project left no ${built} in its build folder")
    endif()
  endforeach()
endif()
message(STATUS "${top}.zip holds everything a Windows user needs")
