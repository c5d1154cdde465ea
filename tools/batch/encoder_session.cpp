// SPDX-License-Identifier: MIT
#include "encoder_session.h"

#include <stdexcept>

#include "port_diagnosis.h"
#include "port_listing.h"
#include "report.h"
#include "stop_requests.h"
#include "tool_error.h"
#include "virtual_port.h"

namespace tavex::batch {

namespace {

// On the virtual device a card is swiped by itself this long after each card
// operation is armed, as in the tool's other subcommands.
constexpr std::chrono::milliseconds virtual_swipe_after{500};

// The one session's encoder and stop flag, for the stop request handler.
// Both are lock-free atomics, and msr_interrupt is async-signal-safe.
std::atomic<HandleEncoder*> signal_encoder{nullptr};
std::atomic<bool> stop_flag{false};

void stop_on_request() noexcept {
  stop_flag.store(true);
  if (HandleEncoder* encoder = signal_encoder.load()) encoder->interrupt();
}

}  // namespace

EncoderSession::EncoderSession(const tool::GlobalOptions& options) {
  using tool::ExitCode;
  using tool::ToolError;
  if (options.port.empty()) {
    throw ToolError(ExitCode::usage,
                    "this command needs a device: give its serial port with --port PATH (for example --port " +
                        std::string(tool::example_port) +
                        ") or the environment variable TAVEX_MSR_PORT; --port virtual uses the built-in virtual "
                        "reader/encoder");
  }
  if (options.port == tool::virtual_port_name) {
    virtual_ = std::make_unique<tool::VirtualPort>(
        tool::VirtualPortOptions{virtual_swipe_after, options.verbose, options.virtual_card});
    tool::Report::notice("using the virtual reader/encoder: no real device is used; a card is swiped by itself " +
                         std::to_string(virtual_swipe_after.count()) + " ms after each card operation is armed");
    if (encoder_.open([this](int baud, msr_device** device) { return virtual_->open(baud, device); }, options.baud) !=
        MSR_SUCCESS) {
      throw ToolError(ExitCode::failure, "the virtual reader/encoder could not be opened");
    }
  } else if (!options.virtual_card.empty()) {
    throw ToolError(ExitCode::usage, "--virtual-card applies to the virtual device only (--port virtual)");
  } else if (encoder_.open(options.port, options.baud) != MSR_SUCCESS) {
    const int cause = tool::failed_open_error();
    throw ToolError(ExitCode::link, "cannot open " + options.port + ": " +
                                        tool::diagnose_open_failure(options.port, options.baud, cause));
  }
  stop_flag.store(false);
  signal_encoder.store(&encoder_);
  stop_requests_ = std::make_unique<tool::StopRequests>(stop_on_request);
}

EncoderSession::~EncoderSession() {
  stop_requests_.reset();
  signal_encoder.store(nullptr);
  // The port closes before the virtual device stops.
  encoder_.close();
  virtual_.reset();
}

const std::atomic<bool>& EncoderSession::stop_requested() const noexcept { return stop_flag; }

}  // namespace tavex::batch
