// SPDX-License-Identifier: MIT
// The station's HTTP side: the page's files (no token needed), the JSON API
// under /api/ (token needed), and the access checks in front of both. Every
// request is checked before it is routed, so a refused one reaches neither
// the service nor the device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access_rules.h"
#include "event_hub.h"
#include "station_service.h"

namespace tavex::station {

class StationServer {
 public:
  StationServer(StationService& service, EventHub& events);
  // Several encoders, numbered 1 to N in this order (station_encoders.h).
  StationServer(const std::vector<StationService*>& services, EventHub& events);
  ~StationServer();
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

  // Binds the address (port 0: a free port). Throws std::runtime_error naming
  // the cause when it cannot. Returns the port bound.
  int bind(const ListenAddress& address, const std::string& token);

  // Serves until stop(); call after bind(), on a thread of its own.
  void serve();

  // Ends serve(): closes the event streams and the listening socket.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavex::station
