# SPDX-License-Identifier: MIT
# Cross-compiling for Windows with Debian's mingw-w64. Included by
# toolchain-mingw-x86_64.cmake and toolchain-mingw-i686.cmake, which set
# TAVEX_MINGW_PROCESSOR first.
#
# The "-posix" compilers are the ones with the POSIX thread model: only they
# have std::thread, which GoogleTest and the tests use. Everything is linked
# statically (see TavexWindowsLibrary.cmake), so the thread model adds no DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)
set(CMAKE_SYSTEM_PROCESSOR ${TAVEX_MINGW_PROCESSOR})

set(tavex_mingw_triplet ${TAVEX_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${tavex_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tavex_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${tavex_mingw_triplet}-windres)
# dlltool writes the import library of a DLL with undecorated __stdcall names;
# objdump lists a module's exports and imports for the tests.
set(CMAKE_DLLTOOL ${tavex_mingw_triplet}-dlltool)
set(CMAKE_OBJDUMP ${tavex_mingw_triplet}-objdump)

# Programs carry their C and C++ runtimes (libgcc, libstdc++, winpthread), so
# that each runs without DLLs of the toolchain beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${tavex_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
