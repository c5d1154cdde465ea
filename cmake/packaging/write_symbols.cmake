# SPDX-License-Identifier: MIT
# Writes the Debian symbols file of the library package: every name the
# library exports, with its version node and the first version that had it.
# Usage: cmake -DLIBRARY=path -DSONAME=libtavexmsr.so.1 -DPACKAGE=libtavexmsr1
#              -DVERSION=1.0.0 -DBASELINE=symbols-baseline.txt -DOUTPUT=symbols
#              -P write_symbols.cmake
cmake_minimum_required(VERSION 3.25)
find_program(NM NAMES nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

file(STRINGS ${BASELINE} baseline REGEX "^[^#]")
set(known "")
foreach(entry IN LISTS baseline)
  string(REGEX MATCH "^([^ ]+) ([^ ]+)$" matched "${entry}")
  list(APPEND known "${CMAKE_MATCH_1}")
  set(first_version_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

string(REPLACE "\n" ";" lines "${listing}")
set(entries "")
set(exported "")
foreach(line IN LISTS lines)
  # "address type name@@node"; the version node itself is "address A node",
  # which a symbols file lists as node@node.
  set(name "")
  if(line MATCHES "^[0-9a-fA-F]+ A ([^@ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    set(node "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)@@?([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    set(node "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ")
    message(FATAL_ERROR "${LIBRARY}: \"${line}\" has no version node; the version script should give it one")
  endif()
  if(NOT name STREQUAL "")
    list(APPEND exported "${name}")
    if(DEFINED first_version_${name})
      set(since "${first_version_${name}}")
    else()
      set(since "${VERSION}")
    endif()
    list(APPEND entries " ${name}@${node} ${since}")
  endif()
endforeach()

foreach(name IN LISTS known)
  if(NOT name IN_LIST exported)
    message(FATAL_ERROR "${LIBRARY} no longer exports ${name}: that breaks every program built against "
                        "${SONAME}; restore it or raise the major version (and so the SONAME)")
  endif()
endforeach()

list(SORT entries)
list(JOIN entries "\n" body)
file(WRITE ${OUTPUT} "${SONAME} ${PACKAGE} #MINVER#\n${body}\n")
