// SPDX-License-Identifier: MIT
// The station's HTTP side on Winsock: HTTP/1.1, one request a connection (the
// reply ends with the connection, "Connection: close"), a thread for each
// connection up to a limit, and the event stream written as it comes. Every
// request is checked before it is routed, so a refused one reaches neither
// the service nor the device.
#include "station_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "station_routes.h"

namespace tavex::station {

namespace {

// Connections served at once: each open event stream holds one, so there are
// enough for a few tabs and their requests at once.
constexpr int max_connections = 32;
// A request's head and body at most; the API's bodies are a few hundred bytes.
constexpr std::size_t max_head_bytes = 16 * 1024;
constexpr std::size_t max_body_bytes = 1024 * 1024;
// After a failed accept, the next one waits this long.
constexpr DWORD accept_retry_ms = 10;
// How long a closing connection waits for the client to close its side.
constexpr std::chrono::milliseconds closing_timeout{1000};
// A client that sends nothing for this long loses its connection.
constexpr std::chrono::milliseconds receive_timeout{10000};
// Sockets are polled in slices of this length: under load, Wine's blocking
// socket calls can miss the moment a connection or data arrives and sleep on
// (seen as accept() returning 30 s late), and a poll repeated sees it.
constexpr int poll_slice_ms = 100;

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool send_all(SOCKET socket, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(text.size() - sent, 64 * 1024));
    const int n = send(socket, text.data() + sent, chunk, 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether the socket has something to read (data, a connection, its end)
// within limit; false on a time-out or a failed socket.
bool readable_within(SOCKET socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = POLLRDNORM;
    const int ready = WSAPoll(&entry, 1, poll_slice_ms);
    if (ready < 0) return false;
    if (ready > 0) return (entry.revents & POLLNVAL) == 0;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void set_blocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  // FIONBIO is an unsigned constant; ioctlsocket takes the command as a long.
  ioctlsocket(socket, static_cast<long>(FIONBIO), &non_blocking);
}

std::string head_text(const HttpReply& reply, bool with_length) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  for (const auto& [name, value] : security_headers()) text += name + ": " + value + "\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  if (!reply.content_type.empty()) text += "Content-Type: " + reply.content_type + "\r\n";
  if (with_length) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  return text + "Connection: close\r\n\r\n";
}

HttpReply plain_error(int status, const std::string& words) {
  return {status, "application/json", Json{{"error", words}}.dump() + "\n", {}, false};
}

// The request line and the headers the station looks at; the first of a
// repeated header counts. nullopt for what is not an HTTP/1 request.
struct RequestHead {
  HttpRequest request;
  std::optional<std::size_t> content_length;
  bool chunked = false;
};

std::optional<RequestHead> parse_head(const std::string& head) {
  RequestHead parsed;
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos ||
      request_line.compare(second_space + 1, 7, "HTTP/1.") != 0) {
    return std::nullopt;
  }
  parsed.request.method = request_line.substr(0, first_space);
  const std::string target = request_line.substr(first_space + 1, second_space - first_space - 1);
  if (target.empty() || target.front() != '/') return std::nullopt;
  parsed.request.path = target.substr(0, target.find('?'));
  std::set<std::string> seen;
  while (line_end != std::string::npos && line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const std::string name = lower_case(line.substr(0, colon));
    const std::string value = trimmed(line.substr(colon + 1));
    if (!seen.insert(name).second) continue;
    if (name == "host") parsed.request.headers.host = value;
    if (name == "origin") {
      parsed.request.headers.has_origin = true;
      parsed.request.headers.origin = value;
    }
    if (name == "authorization") parsed.request.headers.authorization = value;
    if (name == "transfer-encoding") parsed.chunked = true;
    if (name == "content-length") {
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      parsed.content_length = std::stoul(value);
    }
  }
  return parsed;
}

// WSAStartup for as long as a server lives.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

 private:
  bool started_ = false;
};

}  // namespace

struct StationServer::Impl {
  WinsockSession winsock;
  StationRoutes routes;
  SOCKET listener = INVALID_SOCKET;
  std::atomic<bool> stopping{false};
  std::mutex mutex;  // guards clients
  std::condition_variable drained;
  std::set<SOCKET> clients;

  Impl(StationService& service, EventHub& events) : routes(service, events) {}

  void serve_connection(SOCKET client);
  std::optional<std::string> read_request(SOCKET client, HttpReply& refusal);
  void answer(SOCKET client, const HttpReply& reply);
  void finish(SOCKET client);
};

// What arrives up to the head's blank line (and any of the body that came
// with it). nullopt for a head that is too large, with refusal set, or for a
// client that went away (refusal's status stays 0: nothing to answer).
std::optional<std::string> StationServer::Impl::read_request(SOCKET client, HttpReply& refusal) {
  std::string data;
  char buffer[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    if (data.size() > max_head_bytes) {
      refusal = plain_error(413, "the request's head is too large");
      return std::nullopt;
    }
    if (!readable_within(client, receive_timeout)) return std::nullopt;
    const int n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

void StationServer::Impl::answer(SOCKET client, const HttpReply& reply) {
  if (!reply.event_stream) {
    send_all(client, head_text(reply, true) + reply.body);
    return;
  }
  if (!send_all(client, head_text(reply, false))) return;
  std::uint64_t cursor = routes.newest_event();
  while (const std::optional<std::string> text = routes.event_text(cursor)) {
    if (!send_all(client, *text)) return;
  }
}

void StationServer::Impl::serve_connection(SOCKET client) {
  HttpReply refusal{0, {}, {}, {}, false};
  const std::optional<std::string> data = read_request(client, refusal);
  if (!data) {
    if (refusal.status != 0) answer(client, refusal);
    return;
  }
  const std::size_t head_end = data->find("\r\n\r\n");
  std::optional<RequestHead> head = parse_head(data->substr(0, head_end));
  if (!head) return answer(client, plain_error(400, "not an HTTP/1.1 request"));
  if (head->chunked) return answer(client, plain_error(501, "chunked request bodies are not taken; send Content-Length"));
  const std::size_t length = head->content_length.value_or(0);
  if (length > max_body_bytes) return answer(client, plain_error(413, "the request's body is too large"));
  std::string body = data->substr(head_end + 4);
  char buffer[4096];
  while (body.size() < length) {
    if (!readable_within(client, receive_timeout)) return;
    const int n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  body.resize(length);
  head->request.body = std::move(body);
  if (const std::optional<HttpReply> refused = routes.refusal(head->request)) return answer(client, *refused);
  answer(client, routes.answer(head->request));
}

// A graceful close: the reply's end (FIN) goes out first, then whatever the
// client still sends is read until it closes too, so that closing never
// resets a connection whose reply the client has not read yet.
void StationServer::Impl::finish(SOCKET client) {
  shutdown(client, SD_SEND);
  char buffer[1024];
  while (readable_within(client, closing_timeout) && recv(client, buffer, sizeof buffer, 0) > 0) {
  }
  closesocket(client);
  const std::lock_guard<std::mutex> lock(mutex);
  clients.erase(client);
  drained.notify_all();
}

StationServer::StationServer(StationService& service, EventHub& events)
    : impl_(std::make_unique<Impl>(service, events)) {}

StationServer::~StationServer() { stop(); }

int StationServer::bind(const ListenAddress& address, const std::string& token) {
  const auto refuse = [&] {
    return std::runtime_error("cannot listen on " + url_authority(address.host, address.port) +
                              " (is another program using that port? --listen 127.0.0.1:0 picks a free one)");
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0) throw refuse();
  const SOCKET listener = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  // No other program may bind the same port beside this one.
  BOOL exclusive = TRUE;
  const bool bound = listener != INVALID_SOCKET &&
                     setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                                sizeof exclusive) == 0 &&
                     ::bind(listener, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
                     listen(listener, SOMAXCONN) == 0;
  freeaddrinfo(found);
  sockaddr_storage local{};
  int local_length = sizeof local;
  if (!bound || getsockname(listener, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    if (listener != INVALID_SOCKET) closesocket(listener);
    throw refuse();
  }
  const int port = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                                      : reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  set_blocking(listener, false);
  impl_->listener = listener;
  impl_->routes.set_rules(AccessRules(ListenAddress{address.host, port}, token));
  return port;
}

void StationServer::serve() {
  Impl& impl = *impl_;
  while (!impl.stopping) {
    const bool pending = readable_within(impl.listener, std::chrono::milliseconds(poll_slice_ms));
    if (impl.stopping) break;
    if (!pending) continue;
    const SOCKET client = accept(impl.listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) {
      // A connection that failed before it was taken (the client reset it)
      // ends that connection only; a closed listener ends the serving.
      const int error = WSAGetLastError();
      if (error == WSAENOTSOCK || error == WSAEINVAL) break;
      if (error != WSAEWOULDBLOCK) Sleep(accept_retry_ms);  // a lasting failure (no buffers) does not spin
      continue;
    }
    // The listener does not block (accept after the poll never sleeps); its
    // connections, which inherit that, do.
    set_blocking(client, true);
    std::unique_lock<std::mutex> lock(impl.mutex);
    if (impl.stopping || impl.clients.size() >= static_cast<std::size_t>(max_connections)) {
      lock.unlock();
      const HttpReply busy = plain_error(503, "too many connections at once; try again");
      send_all(client, head_text(busy, true) + busy.body);
      closesocket(client);
      continue;
    }
    impl.clients.insert(client);
    lock.unlock();
    std::thread([&impl, client] {
      impl.serve_connection(client);
      impl.finish(client);
    }).detach();
  }
  // Every connection ends before serve() returns: the event streams end with
  // the hub, and requests still being read are cut off.
  std::unique_lock<std::mutex> lock(impl.mutex);
  for (const SOCKET client : impl.clients) shutdown(client, SD_BOTH);
  impl.drained.wait(lock, [&impl] { return impl.clients.empty(); });
}

void StationServer::stop() {
  if (impl_->stopping.exchange(true)) return;
  impl_->routes.close_events();
  if (impl_->listener != INVALID_SOCKET) closesocket(impl_->listener);
}

}  // namespace tavex::station
