// SPDX-License-Identifier: MIT
// --verbose on a real port. The library logs nothing, so the tool puts itself
// on the line: it opens the real port and prints each frame sent and each
// reply received in hex on standard error ("host> 1B 74", "device< 1B 33 30"),
// the format of the virtual device's trace. On POSIX it hands the library a
// pseudo-terminal instead of the port, and a thread forwards every byte
// between the two as it arrives; on Windows, which has no pseudo-terminals,
// it hands the library a byte stream of its own on the port (msr_open_stream).
#pragma once

#include <memory>
#include <string>

#include "tavexmsr_device.h"

namespace tavex::tool {

class FrameRelay {
 public:
  // Opens path for exclusive use (as the library does), raw 8N1 at baud
  // bit/s. Throws ToolError: link, with the cause, when the port cannot be
  // opened or configured; usage for a rate that is not a standard one.
  FrameRelay(const std::string& path, int baud);
  // Stops the thread and closes the real port.
  ~FrameRelay();
  FrameRelay(const FrameRelay&) = delete;
  FrameRelay& operator=(const FrameRelay&) = delete;

  // Opens the library's device on the relayed line: msr_open's result codes.
  // The device must be closed before this object ends.
  int open(int baud, msr_device** device);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavex::tool
