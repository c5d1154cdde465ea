# SPDX-License-Identifier: MIT
# Makes the Windows installer, tavex-msr-VERSION-win64.msi (or -win32), from
# the files that CPack's External generator staged, one folder per install
# component (see TavexWindowsPackage.cmake):
#   cpack -G External --config build/windows-x64/CPackConfig.cmake
# Debian's wixl writes the package from cmake/windows/tavex-msr.wxs.in. wixl
# has no element for the Environment table or for feature conditions, so
# msibuild (msitools) adds them to the written package with the standard
# actions that apply them: bin\ appended to the system's PATH (and taken off
# again on uninstall) unless ADDTOPATH=0 is given at the first install.
#
# Every identifier and component GUID follows from the file's path in the
# install and the architecture, so that each build of a version writes the
# same components and a newer version replaces them in place.
cmake_policy(VERSION 3.25)

foreach(tool CPACK_TAVEX_WIXL CPACK_TAVEX_MSIBUILD)
  if(NOT ${tool})
    message(FATAL_ERROR "The MSI needs wixl and msibuild: install Debian's wixl and msitools "
                        "(scripts/install-deps --windows), then configure again")
  endif()
endforeach()

set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(work ${CPACK_TOPLEVEL_DIRECTORY}/msi)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
if(CPACK_SYSTEM_NAME STREQUAL "win64")
  set(BITS 64)
  set(WIN64 yes)
  set(PROGRAM_FILES ProgramFiles64Folder)
  set(wixl_arch x64)
else()
  set(BITS 32)
  set(WIN64 no)
  set(PROGRAM_FILES ProgramFilesFolder)
  set(wixl_arch x86)
endif()
# The namespace of the package's name-based GUIDs; never change it, or an
# upgrade no longer finds what the older version installed.
set(guid_namespace 5b0e6c1d-2f47-4a8e-9c3b-7d1e8f60a2b4)
macro(tavex_guid out name)
  string(UUID ${out} NAMESPACE ${guid_namespace} NAME "win${BITS}:${name}" TYPE SHA1 UPPER)
endmacro()

# The staged files: <component>/<path in the install>.
set(features_of_library Tool)
set(features_of_programs Tool)
set(features_of_windows_package Tool)
set(features_of_development Development)
file(GLOB_RECURSE staged RELATIVE ${stage} LIST_DIRECTORIES false ${stage}/*)
list(SORT staged)
set(files)
set(directories "")  # "" is INSTALLDIR itself
foreach(entry IN LISTS staged)
  string(REGEX MATCH "^([^/]+)/(.+)$" matched "${entry}")
  set(component ${CMAKE_MATCH_1})
  set(path ${CMAKE_MATCH_2})
  if(NOT DEFINED features_of_${component})
    message(FATAL_ERROR "make_msi.cmake: no feature takes the install component ${component} (${path})")
  endif()
  list(APPEND files ${path})
  set(source_of_${path} ${entry})
  set(feature_of_${path} ${features_of_${component}})
  get_filename_component(folder ${path} DIRECTORY)
  while(NOT folder STREQUAL "")
    list(APPEND directories ${folder})
    get_filename_component(folder ${folder} DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES directories)
list(SORT files)

# An identifier of the package for a path: letters, digits and underscores,
# at most 72 characters.
function(tavex_msi_id out prefix path)
  if(prefix STREQUAL "folder" AND path STREQUAL "")
    set(${out} INSTALLDIR PARENT_SCOPE)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${prefix}_${path}" id)
  string(LENGTH "${id}" length)
  if(length GREATER 72)
    message(FATAL_ERROR "make_msi.cmake: the identifier for ${path} is longer than MSI takes: ${id}")
  endif()
  set(${out} ${id} PARENT_SCOPE)
endfunction()

# The components of one folder's files, then its subfolders', as XML. Each
# folder is removed on uninstall once empty, by a component in it: its first
# file's, or one of its own where it holds only folders.
function(tavex_msi_folder folder indent)
  set(xml "")
  set(removes_folder FALSE)
  tavex_msi_id(folder_id folder "${folder}")
  foreach(path IN LISTS files)
    get_filename_component(parent ${path} DIRECTORY)
    if(NOT parent STREQUAL folder)
      continue()
    endif()
    get_filename_component(name ${path} NAME)
    tavex_msi_id(component_id cmp "${path}")
    tavex_msi_id(file_id file "${path}")
    tavex_guid(guid "${path}")
    string(APPEND xml "${indent}<Component Id=\"${component_id}\" Guid=\"${guid}\" Win64=\"${WIN64}\">\n"
      "${indent}  <File Id=\"${file_id}\" Name=\"${name}\" Source=\"${source_of_${path}}\" KeyPath=\"yes\"/>\n")
    if(NOT removes_folder)
      string(APPEND xml "${indent}  <RemoveFolder Id=\"rm_${folder_id}\" On=\"uninstall\"/>\n")
      set(removes_folder TRUE)
    endif()
    string(APPEND xml "${indent}</Component>\n")
    set_property(GLOBAL APPEND PROPERTY tavex_msi_${feature_of_${path}} ${component_id})
  endforeach()
  if(NOT removes_folder)
    # The feature of the first file below it.
    foreach(path IN LISTS files)
      string(FIND "${path}" "${folder}/" at)
      if(at EQUAL 0)
        set(feature ${feature_of_${path}})
        break()
      endif()
    endforeach()
    tavex_guid(guid "${folder}/")
    string(APPEND xml "${indent}<Component Id=\"cmp_${folder_id}\" Guid=\"${guid}\" Win64=\"${WIN64}\">\n"
      "${indent}  <RemoveFolder Id=\"rm_${folder_id}\" On=\"uninstall\"/>\n"
      "${indent}</Component>\n")
    set_property(GLOBAL APPEND PROPERTY tavex_msi_${feature} cmp_${folder_id})
  endif()
  foreach(child IN LISTS directories)
    get_filename_component(parent ${child} DIRECTORY)
    if(NOT parent STREQUAL folder)
      continue()
    endif()
    get_filename_component(name ${child} NAME)
    tavex_msi_id(child_id folder "${child}")
    tavex_msi_folder("${child}" "${indent}  ")
    string(APPEND xml "${indent}<Directory Id=\"${child_id}\" Name=\"${name}\">\n${folder_xml}${indent}</Directory>\n")
  endforeach()
  set(folder_xml "${xml}" PARENT_SCOPE)
endfunction()

tavex_msi_folder("" "          ")
string(REGEX REPLACE "\n$" "" DIRECTORIES "${folder_xml}")
foreach(feature Tool Development)
  get_property(components GLOBAL PROPERTY tavex_msi_${feature})
  set(refs "")
  foreach(component IN LISTS components)
    string(APPEND refs "      <ComponentRef Id=\"${component}\"/>\n")
  endforeach()
  string(REGEX REPLACE "\n$" "" refs "${refs}")
  string(TOUPPER ${feature} upper)
  set(${upper}_COMPONENTS "${refs}")
endforeach()

# The .NET binding's NuGet package is staged only where it was complete (see
# dotnet_package.cmake): the feature names it only then.
set(DEVELOPMENT_DESCRIPTION "The C headers, the import library and its .def, the CMake package and the examples")
foreach(path IN LISTS files)
  if(path MATCHES "^dotnet/.+\\.nupkg$")
    string(REPLACE "The C headers" "The .NET binding's NuGet package (dotnet\\), the C headers"
      DEVELOPMENT_DESCRIPTION "${DEVELOPMENT_DESCRIPTION}")
  endif()
endforeach()
set(VERSION ${CPACK_PACKAGE_VERSION})
set(VENDOR ${CPACK_PACKAGE_VENDOR})
set(DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION_SUMMARY})
tavex_guid(UPGRADE_CODE "upgrade code")
tavex_guid(PATH_GUID "PATH entry")
tavex_guid(CMAKE_GUID "CMake package registration")
configure_file(${CPACK_TAVEX_MSI_TEMPLATE} ${work}/tavex-msr.wxs @ONLY)

set(msi ${work}/${CPACK_PACKAGE_FILE_NAME}.msi)
# wixl takes the files' paths relative to the folder it runs in.
execute_process(COMMAND ${CPACK_TAVEX_WIXL} --arch ${wixl_arch} -o ${msi} ${work}/tavex-msr.wxs
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wixl could not write the MSI from ${work}/tavex-msr.wxs:\n${said}")
endif()

# PATH: "=-*" sets a system variable on install and takes the value off on
# uninstall; "[~];" appends to what the variable holds.
file(WRITE ${work}/Environment.idt
  "Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n"
  "PathEntry\t=-*PATH\t[~];[INSTALLDIR]bin\tPathEntry\n")
# The feature is left out at the first install when ADDTOPATH is not 1; once
# installed, it stays until uninstalled whatever ADDTOPATH says then.
file(WRITE ${work}/Condition.idt
  "Feature_\tLevel\tCondition\ns38\ti2\tS255\nCondition\tFeature_\tLevel\n"
  "AddToPath\t0\tNOT Installed AND ADDTOPATH <> \"1\"\n")
# The programs and the DLL are versioned files (VERSIONINFO): with their
# version in the File table, Windows Installer compares versions, not dates,
# before it replaces one.
set(file_versions)
foreach(path IN LISTS files)
  if(path MATCHES "\\.(exe|dll)$")
    tavex_msi_id(file_id file "${path}")
    list(APPEND file_versions -q
      "UPDATE `File` SET `Version` = '${VERSION}.0', `Language` = '1033' WHERE `File` = '${file_id}'")
  endif()
endforeach()
execute_process(COMMAND ${CPACK_TAVEX_MSIBUILD} ${msi} -i ${work}/Environment.idt -i ${work}/Condition.idt
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
  -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
  ${file_versions}
  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "msibuild could not add PATH to ${msi}:\n${said}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
