// SPDX-License-Identifier: MIT
// The open port for one run: a real serial port, or the virtual reader/encoder
// served in this process. Closing it is the destructor's job, so every way out
// of a subcommand closes the port.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "global_options.h"
#include "tavexmsr_device.h"

namespace tavex::tool {

class FrameRelay;
class VirtualPort;

class DeviceSession {
 public:
  // Opens options.port (or starts the virtual device for "virtual"); with
  // --verbose, puts a FrameRelay between the library and a real port. Throws
  // ToolError: usage when no port was given (with how to give one), link with
  // the cause when the port cannot be opened, failure when the virtual device
  // cannot start.
  explicit DeviceSession(const GlobalOptions& options);

  // Starts the virtual device whatever the options say, with a card swiped
  // this long after each card operation is armed; for the demo. With trace,
  // the device prints every frame and reply on standard error.
  static DeviceSession virtual_device(std::chrono::milliseconds swipe_after, int baud, bool trace = false);

  ~DeviceSession();
  DeviceSession(DeviceSession&& other) noexcept;
  DeviceSession& operator=(DeviceSession&&) = delete;
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  bool is_virtual() const noexcept { return virtual_ != nullptr; }
  // The open device, for the library's handle functions; never null.
  msr_device* device() const noexcept { return device_; }
  const std::string& port_path() const noexcept { return port_path_; }

 private:
  DeviceSession() = default;
  void start_virtual(std::chrono::milliseconds swipe_after, bool trace, const std::string& card_file = {});
  void open_port(const std::string& path, int baud);
  void open_virtual(int baud);

  std::unique_ptr<VirtualPort> virtual_;
  std::unique_ptr<FrameRelay> relay_;
  std::string port_path_;
  msr_device* device_ = nullptr;
};

}  // namespace tavex::tool
