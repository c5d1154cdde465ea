// SPDX-License-Identifier: MIT
// The virtual reader/encoder on a pseudo-terminal (POSIX only): one device
// served on the master side by a thread of its own. Open port_path() with
// MSR_InitComm. For a device without a pty, see in_process_device.h.
#pragma once

#include <string>

#include "served_device.h"

namespace tavex::emulator {

class VirtualDevice : public ServedDevice {
 public:
  // Starts serving. Throws std::runtime_error with a message naming the cause
  // (no pty, a malformed card file) when it cannot.
  explicit VirtualDevice(Options options = {});

  // The slave side of the pty, such as "/dev/pts/7".
  const std::string& port_path() const noexcept;
};

}  // namespace tavex::emulator
