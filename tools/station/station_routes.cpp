// SPDX-License-Identifier: MIT
#include "station_routes.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string_view>

#include "page_assets.h"
#include "request_fields.h"
#include "station_batch.h"

namespace tavex::station {

namespace {

HttpReply json_reply(int status, const Json& body) {
  // Words may quote what a client sent, which need not be UTF-8: such bytes
  // are shown as U+FFFD rather than failing the answer.
  return {status, "application/json", body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", {}, false};
}

HttpReply not_here() { return json_reply(404, Json{{"error", "no such page or method"}}); }

// A card list of a few thousand rows of three full tracks; an API request's
// JSON is a few hundred bytes.
constexpr std::uint64_t max_card_list_bytes = std::uint64_t{4} * 1024 * 1024;
constexpr std::uint64_t max_json_bytes = std::uint64_t{1024} * 1024;

// For the requests that take no members: an empty body, {}, or a 400 answer.
std::optional<ApiAnswer> members_refused(const Json& body) {
  RequestFields fields(body);
  if (fields.complete()) return std::nullopt;
  return ApiAnswer{400, fields.refusal()};
}

}  // namespace

const HeaderList& security_headers() {
  static const HeaderList headers = {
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

std::optional<HttpReply> StationRoutes::refusal(const HttpRequest& request) const {
  const bool api = request.path.rfind("/api/", 0) == 0;
  const std::optional<Refusal> refused = rules_->check(request.headers, api);
  if (!refused) return std::nullopt;
  HttpReply reply = json_reply(refused->http_status, Json{{"error", refused->error}});
  if (refused->http_status == 401) reply.headers.emplace_back("WWW-Authenticate", "Bearer");
  return reply;
}

HttpReply StationRoutes::answer(const HttpRequest& request) {
  if (request.method == "GET") {
    for (const PageAsset* asset = page_assets(); !asset->path.empty(); ++asset) {
      if (request.path == asset->path) {
        return {200, std::string(asset->content_type), std::string(asset->content), {}, false};
      }
    }
    if (request.path == "/api/encoders") {
      const ApiAnswer answered = encoders_.list();
      return json_reply(answered.http_status, answered.body);
    }
    if (std::optional<HttpReply> reply = encoder_query(request)) return *reply;
    if (request.path == "/api/events") return {200, "text/event-stream", {}, {}, true};
    if (std::optional<HttpReply> reply = batch_call(request)) return *reply;
    return not_here();
  }
  if (request.method == "POST") {
    if (std::optional<HttpReply> reply = batch_call(request)) return *reply;
    return api_call(request);
  }
  return not_here();
}

std::optional<HttpReply> StationRoutes::batch_call(const HttpRequest& request) {
  // The batch is the first encoder's, and runs on all of them (use_devices).
  StationBatch& batch = encoders_.first().batch();
  if (request.method == "GET") {
    if (request.path == "/api/batch") {
      const ApiAnswer answered = batch.state();
      return json_reply(answered.http_status, answered.body);
    }
    if (request.path == "/api/job") {
      const ApiAnswer answered = batch.job_status();
      return json_reply(answered.http_status, answered.body);
    }
    if (request.path != "/api/batch/results.csv") return std::nullopt;
    const std::optional<std::string> csv = batch.results_csv();
    if (!csv) return json_reply(404, Json{{"error", "no batch has run since the station started"}});
    return HttpReply{200,
                     "text/csv; charset=utf-8",
                     *csv,
                     {{"Content-Disposition", "attachment; filename=\"batch-results.csv\""}},
                     false};
  }
  // The card list is the body as it is, not JSON.
  if (request.path == "/api/batch") {
    const ApiAnswer answered = batch.start(request.body, request.query);
    return json_reply(answered.http_status, answered.body);
  }
  using Control = ApiAnswer (StationBatch::*)();
  const std::map<std::string, Control> controls = {{"/api/batch/pause", &StationBatch::pause},
                                                   {"/api/batch/resume", &StationBatch::resume},
                                                   {"/api/batch/stop", &StationBatch::stop}};
  const auto control = controls.find(request.path);
  if (control == controls.end()) return std::nullopt;
  const Json body = request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
  if (std::optional<ApiAnswer> refused = members_refused(body)) return json_reply(refused->http_status, refused->body);
  const ApiAnswer answered = (batch.*(control->second))();
  return json_reply(answered.http_status, answered.body);
}

std::optional<HttpReply> StationRoutes::encoder_query(const HttpRequest& request) {
  using Query = ApiAnswer (*)(StationService&);
  static const std::map<std::string, Query, std::less<>> queries = {
      {"/api/device", [](StationService& service) { return service.device(); }},
      {"/api/limits", [](StationService& service) { return service.limits(); }},
  };
  const auto query = queries.find(request.path);
  if (query == queries.end()) return std::nullopt;
  const EncoderChoice chosen = encoders_.from_query(request.query);
  if (chosen.service == nullptr) return json_reply(chosen.refusal.http_status, chosen.refusal.body);
  const ApiAnswer answered = query->second(*chosen.service);
  return json_reply(answered.http_status, answered.body);
}

HttpReply StationRoutes::api_call(const HttpRequest& request) {
  using Call = ApiAnswer (*)(StationService&, const Json&);
  static const std::map<std::string, Call, std::less<>> calls = {
      {"/api/read", [](StationService& service, const Json& body) { return service.read(body); }},
      {"/api/write", [](StationService& service, const Json& body) { return service.write(body); }},
      {"/api/check", [](StationService& service, const Json& body) { return service.check_write(body); }},
      {"/api/erase", [](StationService& service, const Json& body) { return service.erase(body); }},
      {"/api/settings", [](StationService& service, const Json& body) { return service.settings(body); }},
      {"/api/led", [](StationService& service, const Json& body) { return service.led(body); }},
      {"/api/cancel",
       [](StationService& service, const Json& body) {
         if (std::optional<ApiAnswer> refused = members_refused(body)) return *refused;
         return service.cancel();
       }},
      {"/api/reconnect",
       [](StationService& service, const Json& body) {
         if (std::optional<ApiAnswer> refused = members_refused(body)) return *refused;
         return service.reconnect();
       }},
  };
  const auto call = calls.find(request.path);
  if (call == calls.end()) return not_here();
  Json body = Json::object();
  if (!request.body.empty()) {
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return json_reply(400, Json{{"error", "the request body is not a JSON object; nothing was sent"}});
    }
  }
  // Which encoder, before the operation reads the rest of the body.
  const EncoderChoice chosen = encoders_.from_body(body);
  if (chosen.service == nullptr) return json_reply(chosen.refusal.http_status, chosen.refusal.body);
  const ApiAnswer answered = call->second(*chosen.service, body);
  return json_reply(answered.http_status, answered.body);
}

std::uint64_t StationRoutes::body_limit(const HttpRequest& request) {
  return request.method == "POST" && request.path == "/api/batch" ? max_card_list_bytes : max_json_bytes;
}

bool StationRoutes::answered_at_once(const HttpRequest& request) {
  if (request.path.rfind("/api/", 0) != 0) return true;
  return request.method == "GET" &&
         (request.path == "/api/limits" || request.path == "/api/encoders" || request.path == "/api/events");
}

std::optional<std::string> StationRoutes::ready_event_text(std::uint64_t& cursor) {
  const std::optional<Event> event = events_.next(cursor, std::chrono::milliseconds(0));
  if (!event) return std::nullopt;
  cursor = event->id;
  return sse_text(*event);
}

}  // namespace tavex::station
