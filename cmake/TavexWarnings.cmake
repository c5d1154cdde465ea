# SPDX-License-Identifier: MIT
# tavex_warnings(target): the project's warning set, as errors when
# TAVEXMSR_WARNINGS_AS_ERRORS is on.
add_library(tavex_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tavex_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(TAVEXMSR_WARNINGS_AS_ERRORS)
    target_compile_options(tavex_warnings INTERFACE -Werror)
  endif()
endif()

function(tavex_warnings target)
  target_link_libraries(${target} PRIVATE tavex_warnings)
endfunction()
