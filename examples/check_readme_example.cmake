# SPDX-License-Identifier: MIT
# Fails unless README shows the example file EXAMPLE as it is, in a C block.
# cmake -DREADME=README.md -DEXAMPLE=examples/read_write.c -P check_readme_example.cmake
file(READ "${README}" readme)
file(READ "${EXAMPLE}" example)
string(FIND "${readme}" "```c\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not show ${EXAMPLE} as it is: copy the file into its C block")
endif()
