// SPDX-License-Identifier: MIT
#include "encoder_session.h"

#include <signal.h>

#include <stdexcept>

#include "port_diagnosis.h"
#include "report.h"
#include "tool_error.h"
#include "virtual_device.h"

namespace tavex::batch {

namespace {

// On the virtual device a card is swiped by itself this long after each card
// operation is armed, as in the tool's other subcommands.
constexpr std::chrono::milliseconds virtual_swipe_after{500};

// The one session's encoder and stop flag, for the signal handler. Both are
// lock-free atomics, and msr_interrupt is async-signal-safe.
std::atomic<HandleEncoder*> signal_encoder{nullptr};
std::atomic<bool> stop_flag{false};
struct sigaction previous_int {};
struct sigaction previous_term {};

extern "C" void stop_on_signal(int) {
  stop_flag.store(true);
  if (HandleEncoder* encoder = signal_encoder.load()) encoder->interrupt();
}

void catch_stop_signals(HandleEncoder& encoder) {
  stop_flag.store(false);
  signal_encoder.store(&encoder);
  struct sigaction action {};
  action.sa_handler = stop_on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int);
  sigaction(SIGTERM, &action, &previous_term);
}

void release_stop_signals() {
  sigaction(SIGINT, &previous_int, nullptr);
  sigaction(SIGTERM, &previous_term, nullptr);
  signal_encoder.store(nullptr);
}

}  // namespace

EncoderSession::EncoderSession(const tool::GlobalOptions& options) {
  using tool::ExitCode;
  using tool::ToolError;
  if (options.port.empty()) {
    throw ToolError(ExitCode::usage,
                    "this command needs a device: give its serial port with --port PATH (for example --port "
                    "/dev/ttyUSB0) or the environment variable TAVEX_MSR_PORT; --port virtual uses the built-in "
                    "virtual reader/encoder");
  }
  std::string path = options.port;
  if (options.port == tool::virtual_port_name) {
    emulator::Options device_options;
    device_options.swipe_after = virtual_swipe_after;
    device_options.card_file = options.virtual_card;
    device_options.trace = options.verbose;  // every frame and reply on standard error
    try {
      virtual_ = std::make_unique<emulator::VirtualDevice>(device_options);
    } catch (const std::exception& error) {
      throw ToolError(ExitCode::failure, std::string("the virtual reader/encoder could not start: ") + error.what());
    }
    path = virtual_->port_path();
    tool::Report::notice("using the virtual reader/encoder: no real device is used; a card is swiped by itself " +
                         std::to_string(virtual_swipe_after.count()) + " ms after each card operation is armed");
  } else if (!options.virtual_card.empty()) {
    throw ToolError(ExitCode::usage, "--virtual-card applies to the virtual device only (--port virtual)");
  }
  if (encoder_.open(path, options.baud) != MSR_SUCCESS) {
    throw ToolError(ExitCode::link, "cannot open " + path + ": " + tool::diagnose_open_failure(path, options.baud));
  }
  catch_stop_signals(encoder_);
}

EncoderSession::~EncoderSession() {
  release_stop_signals();
  // The port closes before the virtual device stops.
  encoder_.close();
  virtual_.reset();
}

const std::atomic<bool>& EncoderSession::stop_requested() const noexcept { return stop_flag; }

}  // namespace tavex::batch
