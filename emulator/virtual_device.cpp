// SPDX-License-Identifier: MIT
#include "virtual_device.h"

#include "pty_link.h"

namespace tavex::emulator {

VirtualDevice::VirtualDevice(Options options) : ServedDevice(std::move(options), std::make_unique<PtyLink>()) {}

const std::string& VirtualDevice::port_path() const noexcept {
  return static_cast<const PtyLink&>(link()).slave_path();
}

}  // namespace tavex::emulator
