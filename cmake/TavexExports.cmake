# SPDX-License-Identifier: MIT
# The library's exported names, read from its public headers, so that the
# Windows module-definition file and the export tests follow the declarations.

set(TAVEXMSR_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/include/tavexmsr.h
  ${PROJECT_SOURCE_DIR}/include/tavexmsr_device.h)

# The exported functions, read from the public headers: each declaration is
# "MSR_API <type> MSR_CALL <name>(<parameters>);". Sets out_names to the names
# and out_stdcall to the same names with their __stdcall decoration suffix
# (@ and the bytes of the arguments on the 32-bit stack).
function(tavex_exported_functions out_names out_stdcall)
  set(text "")
  foreach(header IN LISTS TAVEXMSR_PUBLIC_HEADERS)
    file(READ ${header} header_text)
    string(APPEND text "${header_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  endforeach()
  # Declarations start a line; comments that name the macro do not.
  string(REGEX MATCHALL "\nMSR_API [^;]*" declarations "${text}")
  set(names "")
  set(decorated "")
  foreach(declaration IN LISTS declarations)
    if(NOT declaration MATCHES "MSR_CALL[ \t\r\n]+([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*\\(([^)]*)\\)")
      message(FATAL_ERROR "Cannot read the exported function in: ${declaration}")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" parameters)
    # Every parameter is a pointer, an int or a char promoted to int: 4 bytes
    # each on the 32-bit stack. Anything wider would need its own size here.
    if(parameters MATCHES "double|long|float|struct")
      message(FATAL_ERROR "${name}: parameter of unknown stack size in (${parameters})")
    endif()
    if(parameters STREQUAL "void" OR parameters STREQUAL "")
      set(count 0)
    else()
      string(REGEX REPLACE "[^,]" "" commas "${parameters}")
      string(LENGTH "${commas}" count)
      math(EXPR count "${count} + 1")
    endif()
    math(EXPR bytes "${count} * 4")
    list(APPEND names ${name})
    list(APPEND decorated ${name}@${bytes})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "No exported functions found in ${TAVEXMSR_PUBLIC_HEADERS}")
  endif()
  set(${out_names} ${names} PARENT_SCOPE)
  set(${out_stdcall} ${decorated} PARENT_SCOPE)
endfunction()

# Writes the exported names, one a line and sorted, to file (rewritten only
# when they change).
function(tavex_write_exported_names file)
  tavex_exported_functions(names stdcall_names)
  list(SORT names)
  list(JOIN names "\n" lines)
  file(CONFIGURE OUTPUT ${file} CONTENT "${lines}\n")
endfunction()
