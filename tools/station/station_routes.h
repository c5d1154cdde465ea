// SPDX-License-Identifier: MIT
// What the station answers, apart from how requests arrive: the access
// checks in front of every request, the page's files (no token needed), the
// JSON API under /api/ (token needed), and the event stream. The HTTP server
// (station_server.cpp) hands requests in and writes the replies out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access_rules.h"
#include "event_hub.h"
#include "station_encoders.h"
#include "station_service.h"

namespace tavex::station {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string path;    // without the query
  RequestHeaders headers;
  std::string body;
  std::string query;  // after the "?", as sent
};

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
  HeaderList headers;         // besides security_headers()
  bool event_stream = false;  // the body follows as ready_event_text() gives it
};

// How long an event stream waits before a keep-alive comment, so that a
// reader notices a dead connection.
inline constexpr std::chrono::seconds event_keepalive{10};
inline constexpr const char* event_keepalive_text = ": keep-alive\n\n";

// Sent with every answer: nothing is cached, sniffed, framed or referred, and
// the page may load nothing but its own files and talk to nothing but this
// station. No CORS header is ever sent, so other origins cannot read answers.
const HeaderList& security_headers();

class StationRoutes {
 public:
  // The station's encoders, 1 to N in this order (station_encoders.h).
  StationRoutes(std::vector<StationService*> services, EventHub& events)
      : encoders_(std::move(services)), events_(events) {}
  StationRoutes(StationService& service, EventHub& events) : StationRoutes(std::vector{&service}, events) {}

  // The address bound and the token; before any request.
  void set_rules(const AccessRules& rules) { rules_.emplace(rules); }

  // The refusal of a request that fails the access checks, whatever its path.
  std::optional<HttpReply> refusal(const HttpRequest& request) const;
  // The answer to a request that passed them: 404 for what is not here.
  HttpReply answer(const HttpRequest& request);
  // Whether answer() returns without waiting on anything (the device, a
  // file, the journal), so that the server answers it on its I/O thread: the
  // page's files, the limits, the list of encoders (what the station knows of
  // each, never asked of a device) and the event stream. The rest are
  // answered on a worker thread, the device's short commands too: while it
  // waits on the device (a link test's time-out when it stops answering),
  // the I/O thread serves everyone else.
  static bool answered_at_once(const HttpRequest& request);
  // The most a request's body may hold: a card list for POST /api/batch,
  // a few hundred bytes of JSON for the rest.
  static std::uint64_t body_limit(const HttpRequest& request);

  // The event stream, which never waits: the newest event's id to start
  // after, then the text of each next event as it comes (nullopt while there
  // is none); event_keepalive_text when none came for event_keepalive. The
  // listener hears of each new event and of the close.
  std::uint64_t newest_event() const { return events_.newest(); }
  std::optional<std::string> ready_event_text(std::uint64_t& cursor);
  void listen_to_events(std::function<void()> listener) { events_.set_listener(std::move(listener)); }
  bool events_closed() const { return events_.closed(); }
  // Ends every event stream (the station stops).
  void close_events() { events_.close(); }

 private:
  HttpReply api_call(const HttpRequest& request);
  // GET /api/device and /api/limits, of the encoder the query names.
  std::optional<HttpReply> encoder_query(const HttpRequest& request);
  std::optional<HttpReply> batch_call(const HttpRequest& request);

  StationEncoders encoders_;
  EventHub& events_;
  std::optional<AccessRules> rules_;
};

}  // namespace tavex::station
