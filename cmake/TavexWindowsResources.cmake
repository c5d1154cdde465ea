# SPDX-License-Identifier: MIT
# tavex_windows_resources(target DESCRIPTION text [PROGRAM]): the resources
# that Windows shows for a module in Explorer's Properties and that installers
# and inventory tools read:
#  - VERSIONINFO: the product, the project's version (as FILEVERSION and
#    PRODUCTVERSION and in words), the description, the copyright line of
#    LICENSE, the vendor and the module's own file name;
#  - for a PROGRAM, its application manifest: run as the invoking user (no
#    elevation prompt), Windows 10 and 11 as the systems it was written for,
#    paths longer than MAX_PATH, and UTF-8 as the process's code page, so that
#    the arguments and the file names the C runtime hands on (batch files,
#    --results, --card) keep letters outside the user's legacy code page.
# windres (the toolchain's CMAKE_RC_COMPILER) compiles a .rc written by
# configure_file into an object library of its own, so that the project's C++
# warning options never reach it.
enable_language(RC)

set(tavex_windows_resources_dir ${CMAKE_CURRENT_LIST_DIR}/windows)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE TAVEXMSR_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(TAVEXMSR_VENDOR "The tavex-msr developers")

function(tavex_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PROGRAM" "DESCRIPTION" "")
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(arg_PROGRAM)
    set(TAVEX_RC_FILE_TYPE VFT_APP)
    set(TAVEX_RC_FILE_NAME ${output_name}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(TAVEX_RC_FILE_TYPE VFT_DLL)
    set(TAVEX_RC_FILE_NAME ${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set(TAVEX_RC_INTERNAL_NAME ${output_name})
  set(TAVEX_RC_DESCRIPTION "${arg_DESCRIPTION}")
  # FILEVERSION has four numbers; the project's version has three.
  set(TAVEX_RC_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(TAVEX_RC_MANIFEST "")
  if(arg_PROGRAM)
    set(TAVEX_RC_ASSEMBLY_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${tavex_windows_resources_dir}/program.manifest.in ${manifest} @ONLY)
    set(TAVEX_RC_MANIFEST "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${manifest}\"")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${tavex_windows_resources_dir}/resources.rc.in ${rc} @ONLY)
  add_library(${target}_resources OBJECT ${rc})
  if(arg_PROGRAM)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_resources>)
  # For the test that reads the resources back (tests/windows).
  set_target_properties(${target} PROPERTIES TAVEX_FILE_DESCRIPTION "${arg_DESCRIPTION}")
endfunction()
