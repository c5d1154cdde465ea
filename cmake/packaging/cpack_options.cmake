# SPDX-License-Identifier: MIT
# Read by cpack for each package. Each package's description begins with its
# own synopsis line; without this, CPack would put the project's summary in
# front of it as a second synopsis.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
