// SPDX-License-Identifier: MIT
// The device record behind both exported APIs: one port record of the
// transport and the lock that orders the calls made on it. msr_open makes one
// per port; the flat API runs on one that the library owns.
#pragma once

#include <mutex>

#include "link/transport.h"
#include "tavexmsr_device.h"

struct msr_device {
  msr_device() noexcept : port(tavex::link::make_port(space)) {}
  ~msr_device() { tavex::link::end_port(port); }
  msr_device(const msr_device&) = delete;
  msr_device& operator=(const msr_device&) = delete;

  // Held for the whole of each call on this device, so that calls from
  // several threads run one after the other.
  std::mutex lock;
  tavex::link::PortSpace space;
  tavex::link::Port& port;
};

namespace tavex::api {

// The device of the flat API. Made on first use and never ended: a port that
// the flat API's caller leaves open stays open until the process ends, since
// that API has no handle to close it by but MSR_ExitComm.
msr_device& default_device() noexcept;

// Runs operation(port) under the device's lock and returns its result;
// MSR_PARAM_ERROR for a null device, with nothing run.
template <class Operation>
int on_device(msr_device* device, Operation operation) noexcept {
  if (device == nullptr) {
    return MSR_PARAM_ERROR;
  }
  const std::lock_guard<std::mutex> held(device->lock);
  return operation(device->port);
}

}  // namespace tavex::api
