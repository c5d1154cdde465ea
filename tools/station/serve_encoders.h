// SPDX-License-Identifier: MIT
// The encoders of `tavex-msr serve`: every --port given, in order (a virtual
// device for each --port virtual, every port that answers as this device for
// --port auto), each its own StationService numbered 1 to N with its own
// device watch. Refused before anything opens, in the words of batch: a port
// named twice, --port auto finding none, more than the station drives. A
// port that is there but cannot be opened does not stop the station: its
// encoder is served as not connected, said on standard error with the
// cause, and opened by its watch once it answers, as a lost one is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device_watch.h"
#include "event_hub.h"
#include "global_options.h"
#include "station_service.h"
#include "virtual_port.h"

namespace tavex::tool {

class ServeEncoders {
 public:
  // Throws ToolError as batch does for what cannot run.
  ServeEncoders(const GlobalOptions& options, station::EventHub& events);
  // The watches end first, then the services (each device closed), then the
  // virtual devices.
  ~ServeEncoders();
  ServeEncoders(const ServeEncoders&) = delete;
  ServeEncoders& operator=(const ServeEncoders&) = delete;

  std::vector<station::StationService*> services() const;
  // "/dev/ttyUSB0", or "2 encoders: /dev/ttyUSB0, /dev/ttyUSB1"
  std::string described() const;
  // Interrupts every card operation in progress and refuses new ones.
  void stop();

 private:
  // Each --port as given, with auto put as the ports it finds; virtual stays.
  static std::vector<std::string> ports_of(const GlobalOptions& options);
  void add_virtual(const GlobalOptions& options, const std::string& label, station::EventHub& events);
  void add_port(const std::string& path, int baud, station::EventHub& events);
  void say_unopened() const;

  std::vector<std::unique_ptr<VirtualPort>> virtual_;
  std::vector<std::unique_ptr<station::StationService>> services_;
  std::vector<std::unique_ptr<station::DeviceWatch>> watches_;
};

}  // namespace tavex::tool
