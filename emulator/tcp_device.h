// SPDX-License-Identifier: MIT
// The virtual reader/encoder on TCP, on every platform: one device served by
// a thread of its own to one client at a time (see tcp_link.h). A host opens
// url() ("tcp://127.0.0.1:PORT") with the library's tcp:// ports, or speaks
// the device's frames on a socket of its own.
#pragma once

#include <string>

#include "served_device.h"

namespace tavex::emulator {

class TcpDevice : public ServedDevice {
 public:
  // Listens at listen ("HOST:PORT", see listen_address.h) and starts serving.
  // Throws std::invalid_argument for a malformed address, std::runtime_error
  // naming the cause (an address that cannot be listened on, a malformed card
  // file) when it cannot start. With options.trace, clients coming and going
  // are traced too.
  explicit TcpDevice(const std::string& listen, const Options& options = {});

  const std::string& url() const noexcept;
};

}  // namespace tavex::emulator
