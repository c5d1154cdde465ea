// SPDX-License-Identifier: MIT
#include "job_encoders.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "port_diagnosis.h"
#include "port_listing.h"
#include "port_probe.h"
#include "report.h"
#include "stop_requests.h"
#include "tool_error.h"
#include "virtual_port.h"

namespace tavex::job {

using tool::ExitCode;
using tool::ToolError;

namespace {

// As in the tool's other subcommands, a virtual device swipes its card by
// itself this long after each card operation is armed.
constexpr std::chrono::milliseconds virtual_swipe_after{500};

// The job's encoders and stop flag, for the stop request handler: lock-free
// atomics, and msr_interrupt is async-signal-safe.
std::array<std::atomic<batch::HandleEncoder*>, max_encoders> signal_encoders{};
std::atomic<bool> stop_flag{false};

void stop_on_request() noexcept {
  stop_flag.store(true);
  for (std::atomic<batch::HandleEncoder*>& slot : signal_encoders) {
    if (batch::HandleEncoder* encoder = slot.load()) encoder->interrupt();
  }
}

[[noreturn]] void no_port() {
  throw ToolError(ExitCode::usage,
                  "this command needs a device: give its serial port with --port PATH (for example --port " +
                      std::string(tool::example_port) +
                      ") or the environment variable TAVEX_MSR_PORT; --port virtual uses the built-in virtual "
                      "reader/encoder; batch takes --port more than once, or --port auto for every encoder found");
}

}  // namespace

std::vector<std::string> answering_ports(int baud) {
  std::vector<std::string> paths;
  for (const tool::SerialPort& port : tool::list_serial_ports(false)) paths.push_back(port.path);
  const std::vector<tool::ProbeResult> probed = tool::probe_ports(paths, baud);
  std::vector<std::string> answering;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    if (probed[index].answered) answering.push_back(paths[index]);
  }
  return answering;
}

EncoderPool::EncoderPool(const tool::GlobalOptions& options) : baud_(options.baud) {
  if (options.ports.empty() && options.port.empty()) no_port();
  std::vector<std::string> paths = encoder_ports(options, "one job");
  const auto virtual_count =
      static_cast<std::size_t>(std::count(paths.begin(), paths.end(), std::string_view(tool::virtual_port_name)));
  paths.erase(std::remove(paths.begin(), paths.end(), std::string_view(tool::virtual_port_name)), paths.end());
  if (virtual_count > 0) add_virtual(options, virtual_count);
  for (const std::string& path : paths) add_port(path, options.baud);
  stop_flag.store(false);
  for (std::size_t index = 0; index < encoders_.size(); ++index)
    signal_encoders[index].store(&encoders_[index]->encoder);
  stop_requests_ = std::make_unique<tool::StopRequests>(stop_on_request);
}

void EncoderPool::add_virtual(const tool::GlobalOptions& options, std::size_t count) {
  tool::Report::notice("using the virtual reader/encoder: no real device is used; a card is swiped by itself " +
                       std::to_string(virtual_swipe_after.count()) + " ms after each card operation is armed");
  for (std::size_t number = 1; number <= count; ++number) {
    tool::VirtualPort& port = *virtual_.emplace_back(std::make_unique<tool::VirtualPort>(
        tool::VirtualPortOptions{virtual_swipe_after, options.verbose, options.virtual_card}));
    auto encoder = std::make_unique<Encoder>();
    encoder->name = count == 1 ? std::string(tool::virtual_port_name)
                               : std::string(tool::virtual_port_name) + "#" + std::to_string(number);
    encoder->opener = [&port](int baud, msr_device** device) { return port.open(baud, device); };
    if (encoder->encoder.open(encoder->opener, options.baud) != MSR_SUCCESS) {
      throw ToolError(ExitCode::failure, "the virtual reader/encoder could not be opened");
    }
    encoders_.push_back(std::move(encoder));
  }
}

void EncoderPool::add_port(const std::string& path, int baud) {
  auto encoder = std::make_unique<Encoder>();
  encoder->name = path;
  encoder->opener = batch::port_opener(path);
  if (encoder->encoder.open(encoder->opener, baud) != MSR_SUCCESS) {
    const int cause = tool::failed_open_error();
    throw ToolError(ExitCode::link, "cannot open " + path + ": " + tool::diagnose_open_failure(path, baud, cause));
  }
  encoders_.push_back(std::move(encoder));
}

EncoderPool::~EncoderPool() {
  stop_requests_.reset();
  for (std::atomic<batch::HandleEncoder*>& slot : signal_encoders) slot.store(nullptr);
  // The ports close before the virtual devices stop.
  encoders_.clear();
  virtual_.clear();
}

std::vector<std::string> EncoderPool::names() const {
  std::vector<std::string> names;
  for (const std::unique_ptr<Encoder>& encoder : encoders_) names.push_back(encoder->name);
  return names;
}

bool EncoderPool::reopen(std::size_t index) {
  Encoder& encoder = *encoders_.at(index);
  if (encoder.encoder.open(encoder.opener, baud_) != MSR_SUCCESS) return false;
  if (stop_flag.load()) encoder.encoder.interrupt();  // a stop that came while it was closed
  return msr_comm_test(encoder.encoder.handle()) == MSR_CMD_OK;
}

void EncoderPool::interrupt_all() noexcept {
  for (const std::unique_ptr<Encoder>& encoder : encoders_) encoder->encoder.interrupt();
}

const std::atomic<bool>& EncoderPool::stop_requested() const noexcept { return stop_flag; }

std::vector<std::string> encoder_ports(const tool::GlobalOptions& options, const std::string& driver) {
  const std::vector<std::string> given =
      options.ports.empty() && !options.port.empty() ? std::vector<std::string>{options.port} : options.ports;
  std::vector<std::string> ports;
  for (const std::string& port : given) {
    if (port == tool::auto_port_name) {
      const std::vector<std::string> found = answering_ports(options.baud);
      if (found.empty()) {
        throw ToolError(ExitCode::link, "--port auto: no port answered as this device does at " +
                                            std::to_string(options.baud) +
                                            " bit/s (see `tavex-msr ports --probe`); plug the encoders in, or give "
                                            "their ports with --port PATH");
      }
      for (const std::string& path : found) {
        if (std::find(ports.begin(), ports.end(), path) == ports.end()) ports.push_back(path);
      }
    } else if (port != tool::virtual_port_name && std::find(ports.begin(), ports.end(), port) != ports.end()) {
      throw ToolError(ExitCode::usage, "--port " + port + " is given twice: each encoder once");
    } else {
      ports.push_back(port);
    }
  }
  if (ports.size() > max_encoders) {
    throw ToolError(ExitCode::usage, std::to_string(ports.size()) + " encoders: " + driver + " drives " +
                                         std::to_string(max_encoders) + " at most");
  }
  const auto virtual_count =
      static_cast<std::size_t>(std::count(ports.begin(), ports.end(), std::string_view(tool::virtual_port_name)));
  if (!options.virtual_card.empty() && virtual_count != 1) {
    throw ToolError(ExitCode::usage, virtual_count == 0
                                         ? "--virtual-card applies to the virtual device only (--port virtual)"
                                         : "--virtual-card keeps one card: give --port virtual once with it");
  }
  return ports;
}

}  // namespace tavex::job
