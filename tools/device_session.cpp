// SPDX-License-Identifier: MIT
#include "device_session.h"

#include <string>

#include "frame_relay.h"
#include "network_port_words.h"
#include "port_diagnosis.h"
#include "port_listing.h"
#include "report.h"
#include "tool_error.h"
#include "virtual_port.h"

namespace tavex::tool {

namespace {

// On the virtual device a card is swiped by itself, this long after a card
// operation is armed: long enough to see the prompt, short enough not to wait.
constexpr std::chrono::milliseconds virtual_swipe_after{500};

}  // namespace

DeviceSession::DeviceSession(const GlobalOptions& options) {
  if (options.port.empty()) {
    throw ToolError(ExitCode::usage,
                    "this command needs a device: give its serial port with --port PATH (for example --port " +
                        std::string(example_port) +
                        ") or the environment variable TAVEX_MSR_PORT; `tavex-msr ports` lists the serial ports of "
                        "this machine, and --port virtual uses the built-in virtual reader/encoder");
  }
  if (options.port != virtual_port_name && !options.virtual_card.empty()) {
    throw ToolError(ExitCode::usage, "--virtual-card applies to the virtual device only (--port virtual)");
  }
  if (options.port == virtual_port_name) {
    start_virtual(virtual_swipe_after, options.verbose, options.virtual_card);
    Report::notice("using the virtual reader/encoder: no real device is used; a card is swiped by itself " +
                   std::to_string(virtual_swipe_after.count()) + " ms after each card operation is armed, " +
                   (options.virtual_card.empty()
                        ? std::string("and is blank at each start (--virtual-card FILE keeps it)")
                        : "and is kept in " + options.virtual_card));
  }
  // The relay puts a pty between the library and a serial port; a network
  // port has no device file to relay.
  if (!is_virtual() && options.verbose && is_network_port(options.port)) {
    throw ToolError(ExitCode::usage, "--verbose shows the frames of a serial port only; it cannot relay " +
                                         options.port + " (leave --verbose out)");
  }
  if (!is_virtual() && options.verbose) {
    relay_ = std::make_unique<FrameRelay>(options.port, options.baud);
    if (relay_->open(options.baud, &device_) != MSR_SUCCESS) {
      device_ = nullptr;
      throw ToolError(ExitCode::link, "cannot open " + options.port + " through the --verbose relay");
    }
    port_path_ = options.port;
    return;
  }
  if (is_virtual()) {
    open_virtual(options.baud);
  } else {
    open_port(options.port, options.baud);
  }
}

DeviceSession DeviceSession::virtual_device(std::chrono::milliseconds swipe_after, int baud, bool trace) {
  DeviceSession session;
  session.start_virtual(swipe_after, trace);
  session.open_virtual(baud);
  return session;
}

DeviceSession::DeviceSession(DeviceSession&& other) noexcept
    : virtual_(std::move(other.virtual_)),
      relay_(std::move(other.relay_)),
      port_path_(std::move(other.port_path_)),
      device_(other.device_) {
  other.device_ = nullptr;
}

DeviceSession::~DeviceSession() {
  // The port closes before the relay or the virtual device stops, so that the
  // library never sees its pty vanish under an open port.
  msr_close(device_);
  relay_.reset();
  virtual_.reset();
}

void DeviceSession::start_virtual(std::chrono::milliseconds swipe_after, bool trace, const std::string& card_file) {
  virtual_ = std::make_unique<VirtualPort>(VirtualPortOptions{swipe_after, trace, card_file});
  port_path_ = virtual_->location();
}

void DeviceSession::open_virtual(int baud) {
  if (virtual_->open(baud, &device_) != MSR_SUCCESS) {
    device_ = nullptr;
    throw ToolError(ExitCode::failure,
                    "the virtual reader/encoder could not be opened at " + std::to_string(baud) + " bit/s");
  }
}

void DeviceSession::open_port(const std::string& path, int baud) {
  if (msr_open(path.c_str(), baud, &device_) != MSR_SUCCESS) {
    const int cause = failed_open_error();
    device_ = nullptr;
    throw ToolError(ExitCode::link, "cannot open " + path + ": " + diagnose_open_failure(path, baud, cause));
  }
  port_path_ = path;
}

}  // namespace tavex::tool
