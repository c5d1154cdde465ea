# SPDX-License-Identifier: MIT
# Makes the Windows zip with CPack and checks that it holds what a Windows
# user needs, in one top folder, and no debugging information.
# The README for developers names only what the zip holds; with CC
# (mingw-w64's gcc) its gcc command builds the virtual encoder example
# against the unpacked zip alone, and with TOOLCHAIN (the build's toolchain
# file) so does its CMake project, through find_package(tavexmsr).
# Where DOTNET_PACKAGE (the native build's NuGet package) exists, the zip
# holds it, complete, in dotnet\, and with NUGET (Debian's nuget) the
# README's nuget install command unpacks it; where it does not, the zip holds
# no package and its README names none.
#   cmake -DCPACK=... -DBUILD_DIR=... -DOBJDUMP=... [-DCC=...] [-DTOOLCHAIN=...]
#         -DDOTNET_PACKAGE=... [-DNUGET=...] -P check_zip.cmake
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_nuget_package.cmake)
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
set(unpacked ${out}/unpacked/${top})
file(READ ${unpacked}/README.txt readme)

# The NuGet package, and the README's nuget command run on it in the unpacked
# folder (%CD%), which then holds the packages\ folder that the README names.
get_filename_component(nupkg ${DOTNET_PACKAGE} NAME)
set(prefixes bin lib include examples dotnet)
set(dotnet_named)
if(EXISTS ${DOTNET_PACKAGE})
  tavex_check_nuget_package(${unpacked}/dotnet/${nupkg} ${DOTNET_PACKAGE} ${top}.zip)
  set(dotnet_named dotnet/${nupkg})
  if(NUGET)
    string(REGEX MATCH "\n  nuget (install [^\n]+)" nuget_line "${readme}")
    if(NOT nuget_line)
      message(FATAL_ERROR "the README shows no nuget install command")
    endif()
    string(REPLACE "%CD%" "${unpacked}" nuget_arguments "${CMAKE_MATCH_1}")
    string(REPLACE "\\" "/" nuget_arguments "${nuget_arguments}")
    separate_arguments(nuget_arguments NATIVE_COMMAND "${nuget_arguments}")
    # A home of its own: nuget writes its configuration there.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${out}/home XDG_CONFIG_HOME=${out}/home/.config
        ${NUGET} ${nuget_arguments} -NonInteractive
      WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "the README's nuget command does not install the zip's package:\n${said}")
    endif()
    list(APPEND prefixes packages)
  endif()
else()
  file(GLOB_RECURSE packages RELATIVE ${unpacked} ${unpacked}/*.nupkg)
  if(packages)
    message(FATAL_ERROR "${top}.zip holds ${packages}, though there is no ${DOTNET_PACKAGE}")
  endif()
endif()

# What the README names is in the zip: every bin\, lib\, include\,
# examples\ and dotnet\ path it gives (and packages\, once nuget made it).
list(JOIN prefixes "|" prefixes)
string(REGEX MATCHALL "(^|[^A-Za-z0-9_.\\-])(${prefixes})(\\\\[A-Za-z0-9_.-]+)+" named "${readme}")
list(TRANSFORM named REPLACE "^[^A-Za-z]" "")
list(REMOVE_DUPLICATES named)
foreach(path IN LISTS named)
  string(REPLACE "\\" "/" path "${path}")
  string(REGEX REPLACE "\\.$" "" path "${path}")  # the end of a sentence
  if(NOT EXISTS ${unpacked}/${path})
    message(FATAL_ERROR "the README names ${path}, which the zip (and what its nuget command unpacks) lacks")
  endif()
endforeach()
foreach(path bin/tavexmsr.dll lib/tavexmsr.def lib/cmake/tavexmsr include/tavexmsr.h examples/virtual_encoder.c
    ${dotnet_named})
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
