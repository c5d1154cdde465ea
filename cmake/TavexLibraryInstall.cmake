# SPDX-License-Identifier: MIT
# Installs the library (component library) and what building against it needs
# (component development): every public header in include/, the .so link, the
# CMake package (find_package(tavexmsr) gives tavexmsr::tavexmsr) and the
# pkg-config file (tavexmsr). Both find the install from their own place, so
# any prefix works.
include(CMakePackageConfigHelpers)

install(TARGETS tavexmsr EXPORT tavexmsrTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")

set(tavexmsr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tavexmsr)
install(EXPORT tavexmsrTargets NAMESPACE tavexmsr:: DESTINATION ${tavexmsr_cmake_dir} COMPONENT development)
file(WRITE ${PROJECT_BINARY_DIR}/tavexmsrConfig.cmake
  "include(\${CMAKE_CURRENT_LIST_DIR}/tavexmsrTargets.cmake)\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavexmsrConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tavexmsrConfig.cmake ${PROJECT_BINARY_DIR}/tavexmsrConfigVersion.cmake
  DESTINATION ${tavexmsr_cmake_dir} COMPONENT development)

if(NOT WIN32)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    message(FATAL_ERROR "tavexmsr.pc finds its prefix from its own place: CMAKE_INSTALL_LIBDIR and "
                        "CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix")
  endif()
  file(RELATIVE_PATH TAVEXMSR_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tavexmsr.pc.in ${PROJECT_BINARY_DIR}/tavexmsr.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tavexmsr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endif()

tavex_install_package_docs(library ${TAVEXMSR_LIBRARY_PACKAGE})
tavex_install_package_docs(development ${TAVEXMSR_DEVELOPMENT_PACKAGE})

# The example programs, with the headers, where Debian keeps a package's
# examples (in the Windows zip: examples\ at its top).
if(WIN32)
  set(tavexmsr_examples_dir examples)
else()
  set(tavexmsr_examples_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TAVEXMSR_DEVELOPMENT_PACKAGE}/examples)
endif()
# Each platform gets the examples written for it: Windows those of
# examples/windows, others those of examples/.
if(WIN32)
  set(tavexmsr_examples_source ${PROJECT_SOURCE_DIR}/examples/windows/)
  set(tavexmsr_examples_left_out)
else()
  set(tavexmsr_examples_source ${PROJECT_SOURCE_DIR}/examples/)
  set(tavexmsr_examples_left_out PATTERN windows EXCLUDE)
endif()
if(EXISTS ${tavexmsr_examples_source})
  install(DIRECTORY ${tavexmsr_examples_source} DESTINATION ${tavexmsr_examples_dir}
    COMPONENT development FILES_MATCHING PATTERN "*.c" ${tavexmsr_examples_left_out})
endif()
