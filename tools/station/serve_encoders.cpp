// SPDX-License-Identifier: MIT
#include "serve_encoders.h"

#include <algorithm>
#include <chrono>

#include "job_encoders.h"
#include "port_diagnosis.h"
#include "report.h"
#include "stable_port_name.h"
#include "tool_error.h"

namespace tavex::tool {

namespace {

// On the virtual device a card is swiped by itself this long after each card
// operation is armed: time to see the page's prompt, and to cancel it.
constexpr std::chrono::milliseconds virtual_swipe_after{1500};

}  // namespace

std::vector<std::string> ServeEncoders::ports_of(const GlobalOptions& options) {
  if (options.ports.empty() && options.port.empty()) {
    throw ToolError(ExitCode::usage,
                    "serve needs a device: give its serial port with --port PATH, or --port virtual; --port again "
                    "for each further encoder, or --port auto for every encoder found");
  }
  return job::encoder_ports(options, "one station");
}

ServeEncoders::ServeEncoders(const GlobalOptions& options, station::EventHub& events) {
  const std::vector<std::string> ports = ports_of(options);
  const auto virtual_count = static_cast<std::size_t>(std::count(ports.begin(), ports.end(), virtual_port_name));
  if (virtual_count > 0) {
    Report::notice("using the virtual reader/encoder: a card is swiped by itself " +
                   std::to_string(virtual_swipe_after.count()) + " ms after each card operation is armed");
  }
  std::size_t virtual_number = 0;
  for (const std::string& port : ports) {
    if (port != virtual_port_name) {
      add_port(port, options.baud, events);
    } else {
      // As batch names them: "virtual" alone, else "virtual#1", "virtual#2"...
      ++virtual_number;
      add_virtual(options, virtual_count == 1 ? port : port + "#" + std::to_string(virtual_number), events);
    }
  }
  // Link tests while idle, and each port reopened when it is back.
  for (const std::unique_ptr<station::StationService>& service : services_) {
    watches_.push_back(std::make_unique<station::DeviceWatch>(*service));
  }
  say_unopened();
}

void ServeEncoders::add_virtual(const GlobalOptions& options, const std::string& label, station::EventHub& events) {
  // Every frame and reply on standard error with --verbose.
  const VirtualPort& device = *virtual_.emplace_back(
      std::make_unique<VirtualPort>(VirtualPortOptions{virtual_swipe_after, options.verbose, options.virtual_card}));
  batch::DeviceOpener opener = [&device](int baud, msr_device** handle) { return device.open(baud, handle); };
  services_.push_back(std::make_unique<station::StationService>(label, device.location(), std::move(opener),
                                                                options.baud, events, station::PortNames{},
                                                                static_cast<int>(services_.size()) + 1));
}

void ServeEncoders::add_port(const std::string& path, int baud, station::EventHub& events) {
  // A real port is reopened by its stable name after a replug, and a failed
  // open is said in the words of the tool's other subcommands.
  station::PortNames names{stable_port_name, [](const std::string& failed, int rate) {
                             return diagnose_open_failure(failed, rate, failed_open_error());
                           }};
  services_.push_back(std::make_unique<station::StationService>(
      path, path, batch::port_opener(path), baud, events, std::move(names), static_cast<int>(services_.size()) + 1));
}

void ServeEncoders::say_unopened() const {
  for (const std::unique_ptr<station::StationService>& service : services_) {
    const station::Json summary = service->summary();
    if (summary["link"] == "open") continue;
    const std::string which =
        services_.size() == 1 ? std::string("the encoder") : "encoder " + std::to_string(service->number());
    Report::notice(which + " is not connected: " + summary.value("link_problem", std::string()) +
                   "; the station serves it as such and opens it once it answers (or on Reconnect)");
  }
}

ServeEncoders::~ServeEncoders() {
  watches_.clear();
  services_.clear();
  virtual_.clear();
}

std::vector<station::StationService*> ServeEncoders::services() const {
  std::vector<station::StationService*> services;
  for (const std::unique_ptr<station::StationService>& service : services_) services.push_back(service.get());
  return services;
}

std::string ServeEncoders::described() const {
  if (services_.size() == 1) return services_.front()->label();
  std::string words = std::to_string(services_.size()) + " encoders: ";
  for (std::size_t index = 0; index < services_.size(); ++index) {
    words += (index > 0 ? ", " : "") + services_[index]->label();
  }
  return words;
}

void ServeEncoders::stop() {
  for (const std::unique_ptr<station::StationService>& service : services_) service->stop();
}

}  // namespace tavex::tool
