# SPDX-License-Identifier: MIT
# tavexmsr_project_version: an interface target whose header,
# project_version.h, names the project's version for the programs' --version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/project_version.h.in
  ${PROJECT_BINARY_DIR}/generated/project_version.h @ONLY)
add_library(tavexmsr_project_version INTERFACE)
target_include_directories(tavexmsr_project_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
