// SPDX-License-Identifier: MIT
#include "in_process_device.h"

namespace tavex::emulator {

InProcessDevice::InProcessDevice(Options options)
    : ServedDevice(std::move(options), std::make_unique<InProcessLink>()) {}

msr_stream InProcessDevice::stream() const noexcept { return static_cast<InProcessLink&>(link()).host_stream(); }

}  // namespace tavex::emulator
