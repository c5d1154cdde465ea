# SPDX-License-Identifier: MIT
# Fails unless the page PAGE (README.md or a guide in docs/) shows the example
# file EXAMPLE as it is, in a C block.
# cmake -DPAGE=docs/api.md -DEXAMPLE=examples/read_write.c -P check_example_shown.cmake
file(READ "${PAGE}" page)
file(READ "${EXAMPLE}" example)
string(FIND "${page}" "```c\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} does not show ${EXAMPLE} as it is: copy the file into its C block")
endif()
