# SPDX-License-Identifier: MIT
# Makes the MSI with CPack (cmake/windows/make_msi.cmake) into OUT and reads
# its tables back with msiinfo: every file that CPack staged is in the File
# table with its size, 64-bit components and Program Files for win64 (the
# 32-bit folder and components for win32), the package's platform, the
# PATH entry with its standard actions and its ADDTOPATH condition, and the
# .NET binding's NuGet package (DOTNET_PACKAGE, where the native build made
# it), complete, in dotnet\ and the Development feature.
#   cmake -DCPACK=... -DBUILD_DIR=... -DMSIINFO=... -DOUT=... -DBITS=64|32 -DDOTNET_PACKAGE=...
#         -P check_msi.cmake
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_nuget_package.cmake)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} -G External --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
file(GLOB msis ${OUT}/*.msi)
list(LENGTH msis count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G External made no single MSI:\n${said}")
endif()

set(problems)
function(table name out)
  execute_process(COMMAND ${MSIINFO} export ${msis} ${name} RESULT_VARIABLE rc OUTPUT_VARIABLE rows ERROR_VARIABLE said)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msiinfo cannot read the ${name} table of ${msis}:\n${said}")
  endif()
  string(REPLACE "\r" "" rows "${rows}")  # msiinfo ends its lines as Windows does
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()
# A function, not a macro: a macro's arguments would lose the pattern's escapes.
function(expect rows pattern words)
  if(NOT "${rows}" MATCHES "${pattern}")
    list(APPEND problems "${words}")
    set(problems "${problems}" PARENT_SCOPE)
  endif()
endfunction()

# The staged files, one folder per install component, against the File table.
get_filename_component(package ${msis} NAME_WLE)
file(GLOB stage LIST_DIRECTORIES true ${OUT}/_CPack_Packages/*/External/${package})
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${stage}/*)
if(NOT staged)
  message(FATAL_ERROR "cpack staged no files under ${OUT}/_CPack_Packages")
endif()
table(File files)
foreach(path IN LISTS staged)
  get_filename_component(name ${path} NAME)
  file(SIZE ${path} size)
  expect("${files}" "\t${name}\t${size}\t" "the File table lacks ${name} of ${size} bytes")
endforeach()
list(LENGTH staged staged_count)
string(REGEX MATCHALL "\nfile_[^\n]*" file_rows "${files}")
list(LENGTH file_rows file_count)
if(NOT file_count EQUAL staged_count)
  list(APPEND problems "the File table holds ${file_count} files, CPack staged ${staged_count}")
endif()
expect("${files}" "\ttavex-msr\\.exe\t[0-9]+\t[0-9.]+\\.0\t1033\t" "tavex-msr.exe has no version in the File table")

# The staged NuGet package is the native build's, complete, and the
# Development feature installs it.
get_filename_component(nupkg ${DOTNET_PACKAGE} NAME)
file(GLOB staged_packages ${stage}/*/dotnet/*.nupkg)
if(EXISTS ${DOTNET_PACKAGE})
  tavex_check_nuget_package(${stage}/development/dotnet/${nupkg} ${DOTNET_PACKAGE} ${package}.msi)
  table(FeatureComponents feature_components)
  string(MAKE_C_IDENTIFIER "cmp_dotnet/${nupkg}" component)
  expect("${feature_components}" "\nDevelopment\t${component}\n" "the Development feature does not install ${nupkg}")
elseif(staged_packages)
  list(APPEND problems "it holds ${staged_packages}, though there is no ${DOTNET_PACKAGE}")
endif()

execute_process(COMMAND ${MSIINFO} suminfo ${msis} OUTPUT_VARIABLE summary)
table(Directory directories)
table(Component components)
if(BITS EQUAL 64)
  expect("${summary}" "Template: x64;1033" "the package's platform is not x64")
  expect("${directories}" "\nINSTALLDIR\tProgramFiles64Folder\ttavex-msr\n" "INSTALLDIR is not Program Files\\tavex-msr")
  expect("${components}" "\ncmp_bin_tavex_msr_exe\t[^\t]*\tfolder_bin\t256\t" "tavex-msr.exe's component is not 64-bit")
else()
  expect("${summary}" "Template: Intel;1033" "the package's platform is not Intel (x86)")
  expect("${directories}" "\nINSTALLDIR\tProgramFilesFolder\ttavex-msr\n"
    "INSTALLDIR is not Program Files (x86)\\tavex-msr")
  expect("${components}" "\ncmp_bin_tavex_msr_exe\t[^\t]*\tfolder_bin\t0\t" "tavex-msr.exe's component is not 32-bit")
endif()

table(Environment environment)
expect("${environment}" "\nPathEntry\t=-\\*PATH\t\\[~\\];\\[INSTALLDIR\\]bin\tPathEntry\n"
  "PATH is not appended with bin")
table(Condition conditions)
expect("${conditions}" "\nAddToPath\t0\tNOT Installed AND ADDTOPATH <> \"1\"\n" "ADDTOPATH does not decide the PATH feature")
table(InstallExecuteSequence sequence)
foreach(action WriteEnvironmentStrings RemoveEnvironmentStrings)
  expect("${sequence}" "\n${action}\t" "the install does not run ${action}")
endforeach()

if(problems)
  list(JOIN problems "\n  " problems)
  message(FATAL_ERROR "${msis}:\n  ${problems}")
endif()
message(STATUS "${msis} holds every staged file and the PATH entry")
