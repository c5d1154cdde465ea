// SPDX-License-Identifier: MIT
// The flat exports that open and close the port of the default device and
// report the library's version.
#include "api/device.h"
#include "link/transport.h"
#include "tavexmsr.h"

using tavex::api::default_device;
using tavex::api::on_device;
using tavex::link::Port;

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
  int cause = 0;
  const int result = on_device(&default_device(), [&](Port& p) {
    if (tavex::link::open(p, port, baud)) {
      return MSR_SUCCESS;
    }
    cause = tavex::link::last_os_error(p);
    return MSR_LINK_ERROR;
  });
  // The cause, for the caller, once the lock is let go: errno (Windows: the
  // last error).
  if (result != MSR_SUCCESS) {
    tavex::link::set_thread_error(cause);
  }
  return result;
}

MSR_API int MSR_CALL MSR_ExitComm(void) {
  return on_device(&default_device(), [](Port& p) {
    tavex::link::close(p);
    return MSR_SUCCESS;
  });
}

}  // extern "C"
