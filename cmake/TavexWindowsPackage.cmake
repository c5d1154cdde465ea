# SPDX-License-Identifier: MIT
# The zip for Windows users, made by CPack in a Windows build:
#   cpack -G ZIP --config build/windows-x64/CPackConfig.cmake
# One folder, tavex-msr-VERSION-win64 (or -win32), with bin\ (tavex-msr.exe and
# tavexmsr.dll side by side), lib\ (the import library, the .def and the CMake
# package), include\, the licence and a README for Windows users. Programs and
# DLL are stripped of their debugging information.
set(CPACK_PACKAGE_NAME tavex-msr)
set(CPACK_PACKAGE_VENDOR "The tavex-msr developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The library, what building against it needs, the tool and the zip's own
# files; nothing of the test builds.
set(CPACK_COMPONENTS_ALL library development programs windows_package)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

# The installer (cmake/windows/make_msi.cmake), from the same components
# staged one folder each by CPack's External generator:
#   cpack -G External --config build/windows-x64/CPackConfig.cmake
# The msi target makes it too.
find_program(TAVEXMSR_WIXL wixl DOC "wixl (Debian's wixl), which writes the MSI")
find_program(TAVEXMSR_MSIBUILD msibuild DOC "msibuild (Debian's msitools), which completes the MSI")
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/windows/make_msi.cmake)
set(CPACK_TAVEX_MSI_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/windows/tavex-msr.wxs.in)
set(CPACK_TAVEX_WIXL ${TAVEXMSR_WIXL})
set(CPACK_TAVEX_MSIBUILD ${TAVEXMSR_MSIBUILD})
add_custom_target(msi
  COMMAND ${CMAKE_CPACK_COMMAND} -G External --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  COMMENT "Making the MSI in ${PROJECT_BINARY_DIR}/packages"
  VERBATIM)
add_dependencies(msi tavexmsr tavex-msr-emulator)
if(TARGET tavex-msr)
  add_dependencies(msi tavex-msr)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT windows_package)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/README.txt DESTINATION . COMPONENT windows_package)

include(CPack)
