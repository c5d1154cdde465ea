# SPDX-License-Identifier: MIT
# Fails unless the page PAGE (README.md or a guide in docs/) shows the example
# file EXAMPLE as it is, in a C block (or a block of LANGUAGE, such as csharp).
# cmake -DPAGE=docs/api.md -DEXAMPLE=examples/read_write.c -P check_example_shown.cmake
if(NOT DEFINED LANGUAGE)
  set(LANGUAGE c)
endif()
file(READ "${PAGE}" page)
file(READ "${EXAMPLE}" example)
string(FIND "${page}" "```${LANGUAGE}\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} does not show ${EXAMPLE} as it is: copy the file into its ${LANGUAGE} block")
endif()
