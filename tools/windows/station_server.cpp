// SPDX-License-Identifier: MIT
// The station's HTTP side on Winsock: not built yet, so serve says so.
#include "station_server.h"

#include <stdexcept>

namespace tavex::station {

struct StationServer::Impl {};

StationServer::StationServer(StationService&, EventHub&) : impl_(std::make_unique<Impl>()) {}

StationServer::~StationServer() = default;

int StationServer::bind(const ListenAddress&, const std::string&) {
  throw std::runtime_error("serve is not in this Windows build yet");
}

void StationServer::serve() {}

void StationServer::stop() {}

}  // namespace tavex::station
