# SPDX-License-Identifier: MIT
# The .NET binding's NuGet package in the Windows zip and MSI. The package is
# made by the native build (build/default/dotnet), and it is complete only
# once both cross builds have made their DLLs and that build has made it
# again (bash .ci/windows does, in that order). So whether the zip holds it is
# decided when the zip is made, not when the Windows build is configured: a
# package that is missing (a native build without the binding) is left out,
# one that lacks a Windows DLL too, with a warning; the README then says the
# zip holds none.
# Run by the install code of TavexWindowsPackage.cmake:
#   tavex_dotnet_package_is_complete(PACKAGE CMAKE_COMMAND OUT WHY_NOT)
# OUT is true for a complete package; else WHY_NOT says what is wrong, and is
# empty where there is no package at all.

function(tavex_dotnet_package_is_complete package cmake out why_not)
  set(${out} FALSE PARENT_SCOPE)
  set(${why_not} "" PARENT_SCOPE)
  if(NOT EXISTS "${package}")
    return()
  endif()
  execute_process(COMMAND "${cmake}" -E tar tf "${package}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE entries ERROR_VARIABLE said)
  if(NOT rc EQUAL 0)
    set(${why_not} "${package} is not a zip that can be read: ${said}" PARENT_SCOPE)
    return()
  endif()
  set(missing)
  foreach(rid win-x64 win-x86)
    if(NOT entries MATCHES "(^|\n)runtimes/${rid}/native/tavexmsr\\.dll\n")
      list(APPEND missing runtimes/${rid}/native/tavexmsr.dll)
    endif()
  endforeach()
  if(NOT missing)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  list(JOIN missing " and " missing)
  set(${why_not} "${package} lacks ${missing}: build windows-x64 and windows-x86, then the native build's \
tavexmsr_dotnet_package target (bash .ci/windows does all three)" PARENT_SCOPE)
endfunction()
