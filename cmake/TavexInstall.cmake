# SPDX-License-Identifier: MIT
# Where things install, and in which package they land. Every install() names
# one of these components; CPack makes one Debian package of each.
#   library      the shared library and its licence           libtavexmsr1
#   development  headers, the .so link, pkg-config and CMake   libtavexmsr-dev
#   programs     the tool, the emulator, man pages, completion tavex-msr
#   python       the Python package                            python3-tavex-msr
# On Debian and its derivatives libraries go to lib/<multiarch> under every
# prefix (GNUInstallDirs does so for /usr alone): the system's linker and
# pkg-config look there under /usr/local too, and a prefix install then has the
# layout of the packages.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version
   AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)

# The documentation folder of each package (copyright, changelog), Debian's
# /usr/share/doc/PACKAGE.
set(TAVEXMSR_LIBRARY_PACKAGE libtavexmsr${PROJECT_VERSION_MAJOR})
set(TAVEXMSR_DEVELOPMENT_PACKAGE libtavexmsr-dev)
set(TAVEXMSR_PROGRAMS_PACKAGE tavex-msr)
set(TAVEXMSR_PYTHON_PACKAGE python3-tavex-msr)

# tavex_install_program(target): installs a program so that it finds the
# installed library wherever the prefix is: a RUNPATH relative to the
# program's own folder ($ORIGIN/../lib), no LD_LIBRARY_PATH needed.
function(tavex_install_program target)
  if(NOT WIN32 AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    file(RELATIVE_PATH bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    # RUNPATH rather than the older RPATH, so that LD_LIBRARY_PATH can still
    # point a program at another build of the library.
    target_link_options(${target} PRIVATE "LINKER:--enable-new-dtags")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endfunction()

set(TAVEXMSR_PACKAGE_MAINTAINER "The tavex-msr developers <tavex-msr@example.org>"
  CACHE STRING "Maintainer named in the Debian packages and their changelog")

# Every package carries the licence as its copyright file and the changelog,
# in its own documentation folder (share/doc/PACKAGE, as Debian has it). The
# changelog is compressed once, without a time stamp, so that builds repeat.
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(tavexmsr_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

function(tavex_install_package_docs component package)
  # The Windows zip has its licence and README at the top instead.
  if(WIN32)
    return()
  endif()
  set(folder ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${folder} RENAME copyright COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${folder} COMPONENT ${component})
endfunction()
