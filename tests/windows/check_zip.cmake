# SPDX-License-Identifier: MIT
# Makes the Windows zip with CPack and checks that it holds what a Windows
# user needs, in one top folder, and no debugging information.
# With CC (mingw-w64's gcc), the README's command compiles and links the
# virtual encoder example against the unpacked zip alone.
#   cmake -DCPACK=... -DBUILD_DIR=... -DOBJDUMP=... [-DCC=...] -P check_zip.cmake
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
if(CC)
  set(unpacked ${out}/unpacked/${top})
  execute_process(COMMAND ${CC} -Iinclude examples/virtual_encoder.c -Llib -ltavexmsr -o virtual_encoder.exe
    WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README's gcc command does not build examples/virtual_encoder.c from the zip:\n${said}")
  endif()
endif()
message(STATUS "${top}.zip holds everything a Windows user needs")
