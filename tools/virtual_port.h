// SPDX-License-Identifier: MIT
// The virtual reader/encoder behind --port virtual, the demo, batch and
// serve. How it reaches the library is the platform's: on POSIX it serves a
// pseudo-terminal that the library opens as a port; where there are none
// (Windows), it runs in this process on a byte stream of the library's.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tavexmsr_device.h"

namespace tavex::tool {

struct VirtualPortOptions {
  // A card is swiped by itself this long after each card operation is armed.
  std::chrono::milliseconds swipe_after{500};
  bool trace = false;     // one line per frame and reply on standard error
  std::string card_file;  // keeps the card between runs (JSON); empty: blank at each start
};

class VirtualPort {
 public:
  // Starts the device. Throws ToolError (failure) when it cannot.
  explicit VirtualPort(const VirtualPortOptions& options);
  ~VirtualPort();
  VirtualPort(const VirtualPort&) = delete;
  VirtualPort& operator=(const VirtualPort&) = delete;

  // Opens a device on it at baud: msr_open's result codes. The device must
  // be closed before this object ends.
  int open(int baud, msr_device** device) const;
  // Where the device is, for messages: the pseudo-terminal's path, or
  // "virtual" where it runs in this process.
  const std::string& location() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavex::tool
