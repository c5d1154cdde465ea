# SPDX-License-Identifier: MIT
# The zip's and the MSI's checks of the .NET binding's NuGet package:
#   tavex_check_nuget_package(HELD BUILT WHERE)
# HELD, the file that the Windows package holds, must be BUILT, the native
# build's package, byte for byte, and complete: with the DLL of each Windows
# architecture. WHERE names the Windows package in the error.

function(tavex_nuget_entries package out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${package}
    RESULT_VARIABLE rc OUTPUT_VARIABLE entries ERROR_VARIABLE said)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${package} is not a zip that can be read:\n${said}")
  endif()
  set(${out} "\n${entries}" PARENT_SCOPE)
endfunction()

function(tavex_check_nuget_package held built where)
  get_filename_component(name ${built} NAME)
  set(windows_dlls runtimes/win-x64/native/tavexmsr.dll runtimes/win-x86/native/tavexmsr.dll)
  if(NOT EXISTS ${held})
    # Most likely the package was incomplete when the Windows package was
    # made, and so left out: say so.
    tavex_nuget_entries(${built} entries)
    set(lacks)
    foreach(dll IN LISTS windows_dlls)
      if(NOT entries MATCHES "\n${dll}\n")
        list(APPEND lacks ${dll})
      endif()
    endforeach()
    if(lacks)
      message(FATAL_ERROR "${where} lacks dotnet/${name}: ${built} lacks ${lacks}. Build windows-x64 and "
                          "windows-x86, then the native build's tavexmsr_dotnet_package, before "
                          "the Windows packages (bash .ci/windows does)")
    endif()
    message(FATAL_ERROR "${where} lacks dotnet/${name}, though ${built} is complete")
  endif()
  file(SHA256 ${held} held_sum)
  file(SHA256 ${built} built_sum)
  if(NOT held_sum STREQUAL built_sum)
    message(FATAL_ERROR "${where}'s ${name} is not the native build's ${built}")
  endif()
  tavex_nuget_entries(${held} entries)
  foreach(dll IN LISTS windows_dlls)
    if(NOT entries MATCHES "\n${dll}\n")
      message(FATAL_ERROR "${where}'s ${name} lacks ${dll}")
    endif()
  endforeach()
endfunction()
