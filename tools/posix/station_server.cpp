// SPDX-License-Identifier: MIT
// The station's HTTP side on cpp-httplib: every request is checked before it
// is routed, so a refused one reaches neither the service nor the device.
#include "station_server.h"

#include "httplib_quiet.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "station_routes.h"

namespace tavex::station {

namespace {

// Threads serving requests: each open event stream holds one, so there are
// enough for a few tabs and their requests at once.
constexpr std::size_t server_threads = 32;

HttpRequest request_of(const httplib::Request& request) {
  HttpRequest copy;
  copy.method = request.method;
  copy.path = request.path;
  copy.headers.host = request.get_header_value("Host");
  copy.headers.has_origin = request.has_header("Origin");
  copy.headers.origin = request.get_header_value("Origin");
  copy.headers.authorization = request.get_header_value("Authorization");
  copy.body = request.body;
  return copy;
}

}  // namespace

struct StationServer::Impl {
  StationRoutes routes;
  httplib::Server http;

  Impl(StationService& service, EventHub& events) : routes(service, events) {}

  void route();
  void reply(httplib::Response& response, const HttpReply& reply);
};

void StationServer::Impl::reply(httplib::Response& response, const HttpReply& answer) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (!answer.event_stream) {
    response.set_content(answer.body, answer.content_type);
    return;
  }
  auto cursor = std::make_shared<std::uint64_t>(routes.newest_event());
  response.set_chunked_content_provider(answer.content_type, [this, cursor](std::size_t, httplib::DataSink& sink) {
    const std::optional<std::string> text = routes.event_text(*cursor);
    return text.has_value() && sink.write(text->data(), text->size());
  });
}

void StationServer::Impl::route() {
  http.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
  httplib::Headers headers;
  for (const auto& [name, value] : security_headers()) headers.emplace(name, value);
  http.set_default_headers(headers);
  http.set_pre_routing_handler([this](const httplib::Request& request,
                                      httplib::Response& response) -> httplib::Server::HandlerResponse {
    const std::optional<HttpReply> refused = routes.refusal(request_of(request));
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    reply(response, *refused);
    return httplib::Server::HandlerResponse::Handled;
  });
  const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    reply(response, routes.answer(request_of(request)));
  };
  http.Get(".*", answer);
  http.Post(".*", answer);
  // What cpp-httplib refuses itself (no such route, a malformed request)
  // keeps its status and gets a body in words.
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      response.set_content(Json{{"error", "no such page or method"}}.dump() + "\n", "application/json");
    }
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
  impl_->routes.set_rules(AccessRules(ListenAddress{address.host, port}, token));
  return port;
}

void StationServer::serve() { impl_->http.listen_after_bind(); }

void StationServer::stop() {
  impl_->routes.close_events();
  impl_->http.stop();
}

}  // namespace tavex::station
