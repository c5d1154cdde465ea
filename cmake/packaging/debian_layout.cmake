# SPDX-License-Identifier: MIT
# Run by cpack once every component is installed in its staging folder,
# before the packages are made: what Debian's layout wants of the Python
# package, whatever prefix the build was configured for.
#  - Debian's python3 finds the packages of every Python 3 version in
#    /usr/lib/python3/dist-packages; a build for another prefix installs into
#    lib/python3.X/dist-packages.
#  - python3-tavex-msr depends on libtavexmsr1 and loads it through the
#    system's loader, so the link to the library that a prefix install puts
#    beside the package is left out (it would also tie the package, which is
#    for every architecture, to this one's library folder).
set(python_root "${CPACK_TEMPORARY_DIRECTORY}/python${CPACK_PACKAGING_INSTALL_PREFIX}/lib")
file(GLOB versioned LIST_DIRECTORIES true "${python_root}/python3.*/dist-packages")
foreach(folder IN LISTS versioned)
  file(MAKE_DIRECTORY "${python_root}/python3")
  file(RENAME "${folder}" "${python_root}/python3/dist-packages")
  get_filename_component(version_folder "${folder}" DIRECTORY)
  file(REMOVE_RECURSE "${version_folder}")
endforeach()
file(GLOB library_links "${python_root}/python3/dist-packages/*/libtavexmsr.so*")
if(library_links)
  file(REMOVE ${library_links})
endif()
