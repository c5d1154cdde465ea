// SPDX-License-Identifier: MIT
#include "station_server.h"

#include "httplib_quiet.h"

#include <optional>
#include <stdexcept>

#include "page_assets.h"

namespace tavex::station {

namespace {

// Threads serving requests: each open event stream holds one, so there are
// enough for a few tabs and their requests at once.
constexpr std::size_t server_threads = 32;
// How long an event stream waits before a keep-alive comment, so that a
// reader notices a dead connection.
constexpr std::chrono::seconds event_keepalive{10};

// Sent with every answer: nothing is cached, sniffed, framed or referred, and
// the page may load nothing but its own files and talk to nothing but this
// station. No CORS header is ever sent, so other origins cannot read answers.
const httplib::Headers& security_headers() {
  static const httplib::Headers headers = {
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
  };
  return headers;
}

void send_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump() + "\n", "application/json");
}

RequestHeaders headers_of(const httplib::Request& request) {
  RequestHeaders headers;
  headers.host = request.get_header_value("Host");
  headers.has_origin = request.has_header("Origin");
  headers.origin = request.get_header_value("Origin");
  headers.authorization = request.get_header_value("Authorization");
  return headers;
}

}  // namespace

struct StationServer::Impl {
  StationService& service;
  EventHub& events;
  httplib::Server http;
  std::optional<AccessRules> rules;

  Impl(StationService& s, EventHub& e) : service(s), events(e) {}

  void route();
  void route_api(const std::string& path, const std::function<ApiAnswer(const Json&)>& handle);
  void serve_events(httplib::Response& response);
};

void StationServer::Impl::route() {
  http.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
  http.set_default_headers(security_headers());
  http.set_pre_routing_handler([this](const httplib::Request& request,
                                      httplib::Response& response) -> httplib::Server::HandlerResponse {
    const bool api = request.path.rfind("/api/", 0) == 0;
    if (const std::optional<Refusal> refusal = rules->check(headers_of(request), api)) {
      if (refusal->http_status == 401) response.set_header("WWW-Authenticate", "Bearer");
      send_json(response, refusal->http_status, Json{{"error", refusal->error}});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  for (const PageAsset* asset = page_assets(); !asset->path.empty(); ++asset) {
    http.Get(std::string(asset->path), [asset](const httplib::Request&, httplib::Response& response) {
      response.set_content(asset->content.data(), asset->content.size(), std::string(asset->content_type).c_str());
    });
  }
  http.Get("/api/device", [this](const httplib::Request&, httplib::Response& response) {
    const ApiAnswer answer = service.device();
    send_json(response, answer.http_status, answer.body);
  });
  http.Get("/api/events", [this](const httplib::Request&, httplib::Response& response) { serve_events(response); });
  route_api("/api/read", [this](const Json& body) { return service.read(body); });
  route_api("/api/write", [this](const Json& body) { return service.write(body); });
  route_api("/api/erase", [this](const Json& body) { return service.erase(body); });
  route_api("/api/settings", [this](const Json& body) { return service.settings(body); });
  route_api("/api/led", [this](const Json& body) { return service.led(body); });
  route_api("/api/cancel", [this](const Json&) { return service.cancel(); });
  route_api("/api/reconnect", [this](const Json&) { return service.reconnect(); });
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) send_json(response, response.status, Json{{"error", "no such page or method"}});
  });
}

void StationServer::Impl::route_api(const std::string& path, const std::function<ApiAnswer(const Json&)>& handle) {
  http.Post(path, [handle](const httplib::Request& request, httplib::Response& response) {
    Json body = Json::object();
    if (!request.body.empty()) {
      body = Json::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        send_json(response, 400, Json{{"error", "the request body is not a JSON object; nothing was sent"}});
        return;
      }
    }
    const ApiAnswer answer = handle(body);
    send_json(response, answer.http_status, answer.body);
  });
}

void StationServer::Impl::serve_events(httplib::Response& response) {
  auto cursor = std::make_shared<std::uint64_t>(events.newest());
  response.set_chunked_content_provider("text/event-stream", [this, cursor](std::size_t, httplib::DataSink& sink) {
    if (events.closed()) return false;
    std::string text;
    if (const std::optional<Event> event = events.next(*cursor, event_keepalive)) {
      *cursor = event->id;
      text = sse_text(*event);
    } else {
      text = ": keep-alive\n\n";
    }
    if (events.closed()) return false;
    return sink.write(text.data(), text.size());
  });
}

StationServer::StationServer(StationService& service, EventHub& events)
    : impl_(std::make_unique<Impl>(service, events)) {
  impl_->route();
}

StationServer::~StationServer() { stop(); }

int StationServer::bind(const ListenAddress& address, const std::string& token) {
  int port = address.port;
  if (port == 0) {
    port = impl_->http.bind_to_any_port(address.host);
  } else if (!impl_->http.bind_to_port(address.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    throw std::runtime_error("cannot listen on " + url_authority(address.host, address.port) +
                             " (is another program using that port? --listen 127.0.0.1:0 picks a free one)");
  }
  impl_->rules.emplace(ListenAddress{address.host, port}, token);
  return port;
}

void StationServer::serve() { impl_->http.listen_after_bind(); }

void StationServer::stop() {
  impl_->events.close();
  impl_->http.stop();
}

}  // namespace tavex::station
