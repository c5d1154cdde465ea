# SPDX-License-Identifier: MIT
# The zip for Windows users, made by CPack in a Windows build:
#   cpack -G ZIP --config build/windows-x64/CPackConfig.cmake
# One folder, tavex-msr-VERSION-win64 (or -win32), with bin\ (tavex-msr.exe and
# tavexmsr.dll side by side), lib\ (the import library, the .def and the CMake
# package), include\, examples\, dotnet\ (the .NET binding's NuGet package,
# where it is complete: below), the licence and a README for Windows users.
# Programs and DLL are stripped of their debugging information.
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
# The README names this build's architecture in its commands.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TAVEX_WINDOWS_BITS 64)
  set(TAVEX_MSVC_MACHINE x64)
  set(TAVEX_MSVC_NOTE "")
  set(TAVEX_DLL_CONVENTION "")
  set(TAVEX_PROGRAM_FILES "C:\\Program Files")
else()
  set(TAVEX_PROGRAM_FILES "C:\\Program Files (x86)")
  set(TAVEX_WINDOWS_BITS 32)
  set(TAVEX_MSVC_MACHINE x86)
  string(CONCAT TAVEX_MSVC_NOTE "\n\n"
    "On 32-bit Windows the .def lists the functions' __stdcall names\n"
    "(MSR_InitComm@8), which a caller's symbols need, and the DLL exports the\n"
    "plain names (MSR_InitComm). Should a program linked that way not start\n"
    "(\"entry point MSR_InitComm@8 not found\"), make the import library with\n"
    "llvm-dlltool -k instead, as the .def's first lines say.\n")
  string(CONCAT TAVEX_DLL_CONVENTION "\n"
    "On 32-bit Windows the functions are __stdcall (MSR_CALL in the header:\n"
    "C and C++ callers need do nothing), exported by their plain names\n"
    "(MSR_InitComm, not _MSR_InitComm@8), as other languages expect of a DLL.\n")
endif()
set(TAVEX_WINDOWS_NAME ${CPACK_SYSTEM_NAME})
set(TAVEX_MSVC_PROMPT ${TAVEX_MSVC_MACHINE})

# The .NET binding's NuGet package, TAVEXMSR_DOTNET_PACKAGE (made by the
# native build), in dotnet\ (the Development feature of the MSI). Whether it
# is complete, holding both Windows DLLs, is known only when the zip is made
# (see windows/dotnet_package.cmake): the README is written both ways here,
# and the install takes the one that is true of what it installs.
foreach(variant dotnet dotnet-absent)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/windows/README-${variant}.txt.in TAVEX_DOTNET_SECTION)
  string(CONFIGURE "${TAVEX_DOTNET_SECTION}" TAVEX_DOTNET_SECTION @ONLY)
  if(variant STREQUAL "dotnet")
    string(CONCAT TAVEX_DOTNET_LISTING "  dotnet\\Tavex.Msr.${PROJECT_VERSION}.nupkg\n"
      "                        the .NET binding's NuGet package (see \".NET\" below)\n")
  else()
    set(TAVEX_DOTNET_LISTING "")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in ${PROJECT_BINARY_DIR}/packaging/README-${variant}.txt @ONLY)
endforeach()
set(tavex_dotnet_decision "
  include(${CMAKE_CURRENT_LIST_DIR}/windows/dotnet_package.cmake)
  tavex_dotnet_package_is_complete([[${TAVEXMSR_DOTNET_PACKAGE}]] [[${CMAKE_COMMAND}]] tavex_dotnet_complete
    tavex_dotnet_left_out)")
install(CODE "${tavex_dotnet_decision}
  if(tavex_dotnet_complete)
    file(INSTALL [[${TAVEXMSR_DOTNET_PACKAGE}]] DESTINATION \"\${CMAKE_INSTALL_PREFIX}/dotnet\")
  elseif(tavex_dotnet_left_out)
    message(WARNING \"The NuGet package is left out: \${tavex_dotnet_left_out}\")
  endif()" COMPONENT development)
install(CODE "${tavex_dotnet_decision}
  if(tavex_dotnet_complete)
    set(tavex_readme README-dotnet.txt)
  else()
    set(tavex_readme README-dotnet-absent.txt)
  endif()
  file(INSTALL \"${PROJECT_BINARY_DIR}/packaging/\${tavex_readme}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\"
    RENAME README.txt)" COMPONENT windows_package)

include(CPack)
