// SPDX-License-Identifier: MIT
// The handle exports that make and end devices (on a serial port or on a
// caller's byte stream), and the error number of a device's last link
// failure.
#include <new>

#include "api/device.h"
#include "link/transport.h"
#include "tavexmsr_device.h"

extern "C" {

MSR_API int MSR_CALL msr_open(const char* port, int baud, msr_device** device) {
  if (device == nullptr) {
    return MSR_PARAM_ERROR;
  }
  *device = nullptr;
  if (port == nullptr) {
    return MSR_PARAM_ERROR;
  }
  // The device's one allocation; the port record and its wake-up descriptor
  // live inside it.
  msr_device* made = new (std::nothrow) msr_device();
  if (made == nullptr) {
    return MSR_LINK_ERROR;
  }
  // A port that opened but could not be configured is closed again: a device
  // exists only for a port that is open and configured.
  if (!tavex::link::open(made->port, port, baud)) {
    delete made;
    return MSR_LINK_ERROR;
  }
  *device = made;
  return MSR_SUCCESS;
}

MSR_API int MSR_CALL msr_open_stream(const msr_stream* stream, int baud, msr_device** device) {
  if (device == nullptr) {
    return MSR_PARAM_ERROR;
  }
  *device = nullptr;
  if (stream == nullptr || stream->write == nullptr || stream->read == nullptr || stream->wait == nullptr ||
      stream->wake == nullptr || baud <= 0) {
    return MSR_PARAM_ERROR;
  }
  // The device's one allocation, as msr_open's; the stream's state lives in
  // its port record. Without it the stream is not used, close included.
  msr_device* made = new (std::nothrow) msr_device();
  if (made == nullptr) {
    return MSR_LINK_ERROR;
  }
  tavex::link::open_stream(made->port, *stream, baud);
  *device = made;
  return MSR_SUCCESS;
}

MSR_API void MSR_CALL msr_close(msr_device* device) { delete device; }

MSR_API int MSR_CALL msr_last_os_error(const msr_device* device) {
  if (device == nullptr) {
    return 0;
  }
  // Without the lock, so that it answers at once even while another thread
  // waits on the device.
  return tavex::link::last_os_error(device->port);
}

}  // extern "C"
