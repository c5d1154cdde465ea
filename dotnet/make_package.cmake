# SPDX-License-Identifier: MIT
# Makes the NuGet package Tavex.Msr.VERSION.nupkg: the zip that NuGet reads,
# with the .nuspec, the content types and the package relationship at its
# root, the assembly and its documentation under lib/netstandard2.0, and the
# native library of each platform under runtimes/RID/native, where .NET copies
# it beside the application and loads it. A Windows DLL that is missing (no
# cross build yet: bash .ci/windows) is left out, and said so.
# Usage: cmake -DVERSION= -DSOURCE_DIR= -DSTAGE= -DPACKAGE= -DASSEMBLY= -DDOCS=
#        -DCONFIG= -DLINUX_X64= -DWIN_X64= -DWIN_X86= -P make_package.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/lib/netstandard2.0)
file(COPY ${ASSEMBLY} ${DOCS} ${CONFIG} DESTINATION ${STAGE}/lib/netstandard2.0)

# .NET looks for "tavexmsr" as libtavexmsr.so on Linux, so the library goes
# in under that name (its soname stays libtavexmsr.so.1).
set(natives "linux-x64|libtavexmsr.so|${LINUX_X64}" "win-x64|tavexmsr.dll|${WIN_X64}" "win-x86|tavexmsr.dll|${WIN_X86}")
set(missing)
foreach(native IN LISTS natives)
  string(REPLACE "|" ";" parts "${native}")
  list(GET parts 0 rid)
  list(GET parts 1 name)
  list(GET parts 2 from)
  if(EXISTS "${from}")
    file(MAKE_DIRECTORY ${STAGE}/runtimes/${rid}/native)
    file(COPY_FILE ${from} ${STAGE}/runtimes/${rid}/native/${name})
  else()
    list(APPEND missing "runtimes/${rid}/native/${name} (no ${from})")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing_lines)
  message(STATUS "Tavex.Msr.${VERSION}.nupkg is made without:\n  ${missing_lines}\n"
                 "  (the Windows DLLs come from the cross builds: bash .ci/windows)")
endif()

configure_file(${SOURCE_DIR}/Tavex.Msr.package-manifest.xml.in ${STAGE}/Tavex.Msr.nuspec @ONLY)
file(WRITE ${STAGE}/[Content_Types].xml [=[<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="xml" ContentType="application/octet" />
  <Default Extension="config" ContentType="application/octet" />
  <Default Extension="so" ContentType="application/octet" />
</Types>
]=])
file(WRITE ${STAGE}/_rels/.rels [=[<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/Tavex.Msr.nuspec" Id="R0" />
</Relationships>
]=])

# Files only, no folder entries, in a fixed order, so that the same inputs
# make the same package.
file(GLOB_RECURSE entries RELATIVE ${STAGE} LIST_DIRECTORIES false ${STAGE}/*)
list(SORT entries)
file(REMOVE ${PACKAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${PACKAGE} --format=zip --mtime=2000-01-01 -- ${entries}
  WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
