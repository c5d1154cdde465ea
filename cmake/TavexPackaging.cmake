# SPDX-License-Identifier: MIT
# Debian packages with CPack, one per install component (see TavexInstall):
#   cpack -G DEB --config build/default/CPackConfig.cmake
# or the package workflow preset, which builds them for the /usr prefix.
# Dependencies between the packages are exact versions (they come from one
# build); dependencies on the system's libraries come from dpkg-shlibdeps.

# The symbols file of the library package: every export with the version that
# first had it, so that programs built against a later version depend on it.
set(tavexmsr_symbols ${PROJECT_BINARY_DIR}/packaging/symbols)
add_custom_command(OUTPUT ${tavexmsr_symbols}
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:tavexmsr> -DSONAME=$<TARGET_SONAME_FILE_NAME:tavexmsr>
          -DPACKAGE=${TAVEXMSR_LIBRARY_PACKAGE} -DVERSION=${PROJECT_VERSION}
          -DBASELINE=${CMAKE_CURRENT_LIST_DIR}/packaging/symbols-baseline.txt -DOUTPUT=${tavexmsr_symbols}
          -P ${CMAKE_CURRENT_LIST_DIR}/packaging/write_symbols.cmake
  DEPENDS tavexmsr ${CMAKE_CURRENT_LIST_DIR}/packaging/symbols-baseline.txt
          ${CMAKE_CURRENT_LIST_DIR}/packaging/write_symbols.cmake
  VERBATIM)
add_custom_target(tavexmsr_symbols ALL DEPENDS ${tavexmsr_symbols})

set(CPACK_PACKAGE_NAME tavex-msr)
set(CPACK_PACKAGE_VENDOR "The tavex-msr developers")
set(CPACK_PACKAGE_CONTACT "${TAVEXMSR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging/cpack_options.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library's own folder, so that dpkg-shlibdeps finds libtavexmsr.so.1
# for the programs (their dependency on it is the exact one below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)

set(CPACK_COMPONENTS_ALL library development programs)
set(exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${TAVEXMSR_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "Magnetic stripe card reader/encoder library\n"
  "Drives a magnetic stripe card reader/encoder on a serial port: link test,\n"
  "settings, LEDs, and writing, reading and erasing the three tracks of a card\n"
  "as characters or raw bytes, through a flat C API.")
# The shlibs file and the ldconfig calls from CPack (only a package with a
# shared library gets them), the symbols file from the build.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The ldconfig trigger updates the linker's cache once per dpkg run.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${tavexmsr_symbols} ${CMAKE_CURRENT_LIST_DIR}/packaging/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${TAVEXMSR_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${TAVEXMSR_LIBRARY_PACKAGE} ${exact}")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Magnetic stripe card reader/encoder library (development files)\n"
  "The C headers of libtavexmsr, its pkg-config file (tavexmsr) and CMake\n"
  "package (find_package(tavexmsr)), and the link to the shared library.")

tavex_install_package_docs(programs ${TAVEXMSR_PROGRAMS_PACKAGE})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${TAVEXMSR_PROGRAMS_PACKAGE})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "${TAVEXMSR_LIBRARY_PACKAGE} ${exact}")
string(CONCAT CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "Magnetic stripe card reader/encoder tool and virtual device\n"
  "tavex-msr tests, configures, reads, writes and erases cards with a\n"
  "reader/encoder on a serial port, from a shell or a script, with text or\n"
  "JSON output. tavex-msr-emulator serves a virtual reader/encoder on a\n"
  "pseudo-terminal, so that applications can be tried without hardware.")

if(TAVEXMSR_PYTHON_PACKAGE_DIR)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${TAVEXMSR_PYTHON_PACKAGE})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), ${TAVEXMSR_LIBRARY_PACKAGE} ${exact}")
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/packaging/debian_layout.cmake)
  string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Magnetic stripe card reader/encoder library (Python 3)\n"
    "The Python 3 package tavex_msr: drive magnetic stripe card\n"
    "readers/encoders on serial ports from Python, through libtavexmsr, and a\n"
    "virtual reader/encoder with its pytest fixture for tests.")
endif()

include(CPack)
