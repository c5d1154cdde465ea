# SPDX-License-Identifier: MIT
# Checks a Windows module's export and import tables, as objdump -p shows them.
#
#   cmake -DOBJDUMP=... -DMODULE=tavexmsr.dll -DEXPECTED=names.txt
#         -DSYSTEM_DLLS=KERNEL32.dll,msvcrt.dll -P check_module.cmake
#     The DLL exports exactly the names of EXPECTED (one a line), undecorated,
#     and imports from the listed system DLLs only.
#
#   cmake -DOBJDUMP=... -DMODULE=caller.exe -DEXPECTED=names.txt
#         -DIMPORTED_FROM=tavexmsr.dll -P check_module.cmake
#     The program imports exactly those names from that DLL: its import
#     library maps every declaration of the header to its plain export name.
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
endif()
string(REPLACE ";" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(exports "")
set(imported_dlls "")
set(imports_from_dll "")
set(section "")
set(current_dll "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section exports)
  elseif(line MATCHES "^[ \t]*DLL Name: (.+)$")
    set(section imports)
    set(current_dll "${CMAKE_MATCH_1}")
    list(APPEND imported_dlls "${current_dll}")
  elseif(line MATCHES "^[ \t]*$")
    if(section STREQUAL "exports")
      set(section "")
    endif()
  elseif(section STREQUAL "exports" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "imports" AND line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_@]*)$")
    if(DEFINED IMPORTED_FROM AND current_dll STREQUAL IMPORTED_FROM)
      list(APPEND imports_from_dll "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected)
list(SORT expected)

function(require_same what got)
  list(SORT got)
  if(NOT got STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${got})
    set(extra ${got})
    list(REMOVE_ITEM extra ${expected})
    list(JOIN missing " " missing)
    list(JOIN extra " " extra)
    message(FATAL_ERROR "${MODULE}: ${what} differ from ${EXPECTED}\n  missing: ${missing}\n  unexpected: ${extra}")
  endif()
endfunction()

if(DEFINED IMPORTED_FROM)
  require_same("names imported from ${IMPORTED_FROM}" "${imports_from_dll}")
  list(LENGTH imports_from_dll n)
  message(STATUS "${MODULE} imports its ${n} names from ${IMPORTED_FROM} undecorated")
else()
  require_same("exported names" "${exports}")
  string(TOLOWER "${SYSTEM_DLLS}" allowed)
  string(REPLACE "," ";" allowed "${allowed}")
  foreach(dll IN LISTS imported_dlls)
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST allowed)
      message(FATAL_ERROR "${MODULE} imports ${dll}, which is no system DLL: link it statically")
    endif()
  endforeach()
  list(LENGTH exports n)
  message(STATUS "${MODULE} exports ${n} names as expected and imports only from: ${imported_dlls}")
endif()
