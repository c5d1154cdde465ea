// SPDX-License-Identifier: MIT
// The exports that open and close the port and report the library's version.
#include "link/transport.h"
#include "tavexmsr.h"

namespace {

constexpr char version_text[] = "Tavex API v1.0";
constexpr int version_max_characters = MSR_VERSION_BUFFER_SIZE - 1;

}  // namespace

extern "C" {

MSR_API int MSR_CALL MSR_GetDLL_Ver(char* version) {
  if (version == nullptr) {
    return MSR_PARAM_ERROR;
  }
  int i = 0;
  for (; i < version_max_characters && version_text[i] != '\0'; ++i) {
    version[i] = version_text[i];
  }
  version[i] = '\0';
  return MSR_SUCCESS;
}

MSR_API int MSR_CALL MSR_InitComm(const char* port, int baud) {
  return tavex::link::open(port, baud) ? MSR_SUCCESS : MSR_LINK_ERROR;
}

MSR_API int MSR_CALL MSR_ExitComm(void) {
  tavex::link::close();
  return MSR_SUCCESS;
}

}  // extern "C"
