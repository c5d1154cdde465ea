# SPDX-License-Identifier: MIT
# tavex_windows_library(target): makes the shared library target into
# tavexmsr.dll as applications on Windows expect it:
#  - named tavexmsr.dll, with the import library tavexmsr.lib beside it;
#  - exporting the functions of the public headers and nothing else, under their
#    plain names (also on 32-bit Windows, where __stdcall names are decorated as
#    _Name@bytes inside object files), from a module-definition file written
#    from the headers;
#  - depending on Windows system DLLs only: the C++ runtime, libgcc and the
#    thread library are linked in statically, so that the DLL can be copied next
#    to an application and loaded.
# The .def file is installed too, for toolchains that make their own import
# library from it. On 32-bit Windows it lists the decorated names
# (MSR_InitComm@8), which a caller's __stdcall symbols need, so an import
# library made from it must be told to import the plain names the DLL exports:
# -k (--kill-at) for both mingw-w64's dlltool and llvm-dlltool. The file says
# so itself, and tests/windows makes and checks an import library with each.

include(TavexExports)
include(GNUInstallDirs)

function(tavex_windows_library target)
  tavex_exported_functions(names stdcall_names)

  # 32-bit: the .def names the decorated symbols and --kill-at exports them
  # without their suffix. 64-bit Windows has a single calling convention and
  # no decoration.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(def_names ${stdcall_names})
  else()
    set(def_names ${names})
  endif()
  # Sorted, so that the import library's hints match the DLL's name table.
  list(SORT def_names)
  list(JOIN def_names "\n  " def_lines)
  set(def_file ${CMAKE_CURRENT_BINARY_DIR}/tavexmsr.def)
  # Rewritten only when it changes, so that a new configure relinks nothing.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(def_machine i386)
    set(def_dlltool i686-w64-mingw32-dlltool)
  else()
    set(def_machine i386:x86-64)
    set(def_dlltool x86_64-w64-mingw32-dlltool)
  endif()
  # Comment lines (";") that say how to make an import library from the file.
  string(CONCAT def_header
    "; The exports of tavexmsr.dll. To make an import library from this file, pass -k,\n"
    "; so that it imports the plain names the DLL exports (needed for 32-bit, harmless for 64-bit):\n"
    ";   ${def_dlltool} -k -d tavexmsr.def -D tavexmsr.dll -l libtavexmsr.dll.a\n"
    ";   llvm-dlltool -m ${def_machine} -k -d tavexmsr.def -D tavexmsr.dll -l tavexmsr.lib\n")
  file(WRITE ${def_file}.new "${def_header}LIBRARY tavexmsr.dll\nEXPORTS\n  ${def_lines}\n")
  file(COPY_FILE ${def_file}.new ${def_file} ONLY_IF_DIFFERENT)
  file(REMOVE ${def_file}.new)

  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME tavexmsr
    PREFIX ""
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".lib"
    LINK_DEPENDS ${def_file})
  target_sources(${target} PRIVATE ${def_file})
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)

  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE "LINKER:--kill-at")
    # The linker's own import library would carry the plain names as symbols,
    # which callers of __stdcall functions (who ask for _Name@bytes) cannot
    # link against. dlltool writes symbols that keep the decoration and import
    # the plain names.
    if(NOT CMAKE_DLLTOOL)
      message(FATAL_ERROR "The 32-bit DLL needs dlltool (CMAKE_DLLTOOL) for its import library")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} --def ${def_file} --dllname tavexmsr.dll
              --output-lib $<TARGET_LINKER_FILE:${target}> --kill-at
      COMMENT "Writing the import library of tavexmsr.dll with undecorated names"
      VERBATIM)
  endif()

  install(FILES ${def_file} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endfunction()
