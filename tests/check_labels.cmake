# SPDX-License-Identifier: MIT
# Every test of a build carries one layer label and one cost label (see
# tests/CMakeLists.txt): a test without them would fall out of `ctest -L` and
# the quick preset without anyone seeing. Names each test that does not.
# Usage: cmake -DCTEST=path -DBUILD_DIR=dir -P check_labels.cmake

# The names of the tests that `ctest -N` lists with these options.
function(listed_tests out)
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N ${ARGN}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE errors)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ctest could not list the tests of ${BUILD_DIR}: ${errors}")
  endif()
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${listing}")
  list(TRANSFORM lines REPLACE "^Test +#[0-9]+: " "")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

listed_tests(all)
if(NOT all)
  message(FATAL_ERROR "ctest listed no tests in ${BUILD_DIR}")
endif()
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --print-labels OUTPUT_VARIABLE printed)
string(REGEX MATCHALL "\n  [^\n]+" labels "${printed}")
list(TRANSFORM labels STRIP)

set(problems "")
foreach(axis IN ITEMS layer cost)
  # Every test once per label of this axis that it carries.
  set(hits "")
  foreach(label IN LISTS labels)
    if(label MATCHES "^${axis}:")
      # Without the fixtures' setup and cleanup that the tests pull in.
      listed_tests(tests -L "^${label}$" -FA ".*")
      list(APPEND hits ${tests})
    endif()
  endforeach()
  list(SORT hits)
  set(previous "")
  foreach(name IN LISTS hits)
    if(name STREQUAL previous)
      string(APPEND problems "\n  ${name}: more than one ${axis}: label")
    endif()
    set(previous "${name}")
  endforeach()
  set(missing ${all})
  if(hits)
    list(REMOVE_ITEM missing ${hits})
  endif()
  foreach(name IN LISTS missing)
    string(APPEND problems "\n  ${name}: no ${axis}: label")
  endforeach()
endforeach()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "each test needs one layer: label and one cost: label (tests/CMakeLists.txt lists them):"
                      "${problems}")
endif()
