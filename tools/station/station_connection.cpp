// SPDX-License-Identifier: MIT
#include "station_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <exception>
#include <string_view>
#include <utility>

namespace tavex::station {

namespace http = boost::beast::http;

namespace {

constexpr char continue_line[] = "HTTP/1.1 100 Continue\r\n\r\n";

HttpReply error_reply(int status, const std::string& words) {
  return {status, "application/json", Json{{"error", words}}.dump() + "\n", {}, false};
}

// The answer, or a 500 in words when computing it failed (no memory, say):
// a request always gets a reply.
HttpReply answer_of(StationRoutes& routes, const HttpRequest& request) {
  try {
    return routes.answer(request);
  } catch (const std::exception& error) {
    return error_reply(500, std::string("the station failed to answer: ") + error.what());
  }
}

// What the access checks and the routes look at, from the head.
HttpRequest request_of(const http::request<http::string_body>& head) {
  HttpRequest request;
  request.method = std::string(head.method_string());
  const std::string target(head.target());
  request.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string::npos) request.query = target.substr(target.find('?') + 1);
  request.headers.host = std::string(head[http::field::host]);
  request.headers.has_origin = head.find(http::field::origin) != head.end();
  request.headers.origin = std::string(head[http::field::origin]);
  request.headers.authorization = std::string(head[http::field::authorization]);
  return request;
}

// The safety headers as they go out, the same in every reply.
const std::string& security_header_lines() {
  static const std::string lines = [] {
    std::string text;
    for (const auto& [name, value] : security_headers()) {
      text += name;
      text += ": ";
      text += value;
      text += "\r\n";
    }
    return text;
  }();
  return lines;
}

// A reply's head and body as one piece of text, as one send takes it.
// Written out here: a Beast message put through a stream took some 8 us a
// reply, as much as the device query's own JSON.
std::string serialised(const HttpReply& reply, bool keep_alive) {
  const boost::beast::string_view reason = http::obsolete_reason(static_cast<http::status>(reply.status));
  const std::string length = std::to_string(reply.body.size());
  std::string text;
  text.reserve(security_header_lines().size() + reply.content_type.size() + reply.body.size() + 128);
  text.append("HTTP/1.1 ")
      .append(std::to_string(reply.status))
      .append(" ")
      .append(reason.data(), reason.size())
      .append("\r\n");
  text.append(security_header_lines());
  for (const auto& [name, value] : reply.headers) text.append(name).append(": ").append(value).append("\r\n");
  if (!reply.content_type.empty()) text.append("Content-Type: ").append(reply.content_type).append("\r\n");
  if (!keep_alive) text.append("Connection: close\r\n");
  text.append("Content-Length: ").append(length).append("\r\n\r\n").append(reply.body);
  return text;
}

template <class Message>
void add_headers(Message& message, const HttpReply& reply) {
  for (const auto& [name, value] : security_headers()) message.set(name, value);
  for (const auto& [name, value] : reply.headers) message.insert(name, value);
  if (!reply.content_type.empty()) message.set(http::field::content_type, reply.content_type);
}

std::string body_too_large(std::uint64_t limit) {
  return "the request's body is larger than the " + std::to_string(limit / 1024) + " KiB this request takes";
}

bool is_parse_error(const error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_method).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

}  // namespace

Connection::Connection(tcp::socket socket, ServerShared& shared)
    : socket_(std::move(socket)),
      shared_(shared),
      deadline_(socket_.get_executor()),
      keepalive_(socket_.get_executor()) {}

Connection::~Connection() {
  {
    const std::lock_guard<std::mutex> lock(shared_.connections_mutex);
    shared_.connections.erase(this);
  }
  if (shared_.on_forgotten) shared_.on_forgotten();
}

template <class Action>
void Connection::on_strand(Action action) {
  net::dispatch(socket_.get_executor(), [self = shared_from_this(), action = std::move(action)] { action(*self); });
}

void Connection::start() {
  on_strand([](Connection& self) {
    // Replies go out as written, not held back for the client's delayed ACK.
    error_code ignored;
    self.socket_.set_option(tcp::no_delay(true), ignored);
    // Its own sends (a worker's, of a reply) never wait: what the socket
    // does not take at once goes out asynchronously.
    self.socket_.non_blocking(true, ignored);
    self.read_head();
  });
}

void Connection::stop() {
  on_strand([](Connection& self) {
    const State state = self.state_;
    if (state == State::head || state == State::body || state == State::streaming || state == State::closing) {
      self.close_here();
    }
  });
}

void Connection::close() {
  on_strand([](Connection& self) { self.close_here(); });
}

void Connection::pump_events() {
  on_strand([](Connection& self) { self.pump_here(); });
}

void Connection::close_here() {
  const std::lock_guard<std::mutex> lock(socket_mutex_);
  state_ = State::closed;
  error_code ignored;
  deadline_.cancel();
  keepalive_.cancel();
  socket_.close(ignored);
}

// The deadline moves without the timer being touched each time: the timer,
// waiting for the earliest deadline set since it last fired, looks at the
// current one when it fires, and waits again if that is later. A kept-alive
// connection's requests thus cost no timer operation each (a cancelled wait
// is a handler to run, and a new one a system call), only a look every few
// seconds.
void Connection::arm_deadline(std::chrono::steady_clock::duration limit) {
  deadline_at_ = std::chrono::steady_clock::now() + limit;
  if (timer_waiting_ && deadline_.expiry() <= deadline_at_) return;
  wait_for_deadline();
}

void Connection::clear_deadline() { deadline_at_ = std::chrono::steady_clock::time_point::max(); }

void Connection::wait_for_deadline() {
  timer_waiting_ = true;
  deadline_.expires_at(deadline_at_);  // a wait for a later time ends, aborted
  deadline_.async_wait([self = shared_from_this()](const error_code& error) {
    if (error) return;  // aborted: closed, or waiting again for an earlier time
    self->timer_waiting_ = false;
    if (self->state_ == State::closed || self->deadline_at_ == std::chrono::steady_clock::time_point::max()) return;
    if (std::chrono::steady_clock::now() >= self->deadline_at_) return self->close_here();
    self->wait_for_deadline();
  });
}

void Connection::read_head() {
  state_ = State::head;
  waiting_since_ = std::chrono::steady_clock::now();
  parser_.emplace();
  parser_->header_limit(max_head_bytes);
  parser_->body_limit(max_body_bytes);
  arm_deadline(head_deadline);
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](const error_code& error, std::size_t) { self->on_head(error); });
}

void Connection::on_head(const error_code& error) {
  if (state_ == State::closed) return;
  if (error == http::error::header_limit) return refuse(431, "the request's head is too large");
  if (error == http::error::body_limit) return refuse(413, body_too_large(max_body_bytes));
  if (is_parse_error(error)) return refuse(400, "not an HTTP/1.1 request");
  if (error) return close_here();
  const http::request<http::string_body>& head = parser_->get();
  request_ = request_of(head);
  keep_alive_ = head.keep_alive();
  // Checked on the head alone: a refused request's body is not even read.
  if (const std::optional<HttpReply> refused = shared_.routes.refusal(request_)) {
    return write_reply(*refused, keep_alive_ && parser_->is_done());
  }
  const std::uint64_t body_limit = StationRoutes::body_limit(request_);
  parser_->body_limit(body_limit);
  if (parser_->content_length() && *parser_->content_length() > body_limit) {
    return refuse(413, body_too_large(body_limit));
  }
  if (parser_->is_done()) return answer();
  if (boost::beast::iequals(head[http::field::expect], "100-continue")) {
    state_ = State::body;
    arm_deadline(body_deadline);
    net::async_write(socket_, net::buffer(continue_line, sizeof continue_line - 1),
                     [self = shared_from_this()](const error_code& sent, std::size_t) {
                       if (sent || self->state_ == State::closed) return self->close_here();
                       self->read_body();
                     });
    return;
  }
  read_body();
}

void Connection::read_body() {
  state_ = State::body;
  arm_deadline(body_deadline);
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](const error_code& error, std::size_t) { self->on_body(error); });
}

void Connection::on_body(const error_code& error) {
  if (state_ == State::closed) return;
  if (error == http::error::body_limit) return refuse(413, body_too_large(StationRoutes::body_limit(request_)));
  if (is_parse_error(error)) return refuse(400, "the request's body is malformed");
  if (error) return close_here();
  request_.body = std::move(parser_->get().body());
  answer();
}

void Connection::answer() {
  clear_deadline();
  state_ = State::working;
  if (!StationRoutes::answered_at_once(request_)) return answer_on_worker();
  const HttpReply reply = answer_of(shared_.routes, request_);
  if (reply.event_stream) return start_stream();
  write_reply(reply, keep_alive_);
}

// On a worker, while the I/O thread serves everyone else: the device's
// commands (a card operation waits for the swipe, and any command for its
// time-out when the device stops answering). The worker sends the reply
// itself, as far as the socket takes it without waiting, so that no
// hand-over back adds to the device's own time; the strand sends any rest
// and reads the next request. The work guard keeps the server running until
// then.
void Connection::answer_on_worker() {
  shared_.workers.post([self = shared_from_this(), guard = net::make_work_guard(shared_.io)] {
    const HttpReply reply = answer_of(self->shared_.routes, self->request_);
    const tcp::socket::executor_type strand = self->socket_.get_executor();
    if (reply.event_stream) {
      net::post(strand, [self] {
        if (self->state_ != State::closed) self->start_stream();
      });
      return;
    }
    auto text = std::make_shared<std::string>(self->reply_text(reply, self->keep_alive_));
    const std::size_t sent = self->send_at_once(*text);
    net::post(strand, [self, text, sent] { self->send_rest(text, sent); });
  });
}

std::size_t Connection::send_at_once(const std::string& text) {
  const std::lock_guard<std::mutex> lock(socket_mutex_);
  if (state_ == State::closed) return 0;
  error_code error;
  return socket_.write_some(net::buffer(text), error);  // the socket never blocks: see start()
}

void Connection::refuse(int status, const std::string& words) { write_reply(error_reply(status, words), false); }

std::string Connection::reply_text(const HttpReply& reply, bool keep_alive) {
  reply_keeps_alive_ = keep_alive && !shared_.stopping;
  return serialised(reply, reply_keeps_alive_);
}

void Connection::write_reply(const HttpReply& reply, bool keep_alive) {
  auto text = std::make_shared<std::string>(reply_text(reply, keep_alive));
  send_rest(text, send_at_once(*text));
}

// Head and body are one piece of text: one send.
void Connection::send_rest(const std::shared_ptr<std::string>& text, std::size_t sent) {
  if (state_ == State::closed) return;
  if (sent == text->size()) return on_written({}, reply_keeps_alive_);
  state_ = State::writing;
  arm_deadline(write_deadline);
  net::async_write(socket_, net::buffer(*text) + sent,
                   [self = shared_from_this(), text](const error_code& error, std::size_t) {
                     self->on_written(error, self->reply_keeps_alive_);
                   });
}

void Connection::on_written(const error_code& error, bool keep_alive) {
  if (state_ == State::closed) return;
  if (error) return close_here();
  if (!keep_alive || shared_.stopping) return finish();
  read_head();
}

// A graceful close: the reply's end (FIN) goes out first, then whatever the
// client still sends is read and dropped until it closes too, so that
// closing never resets a connection whose reply the client has not read.
void Connection::finish() {
  state_ = State::closing;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  arm_deadline(closing_linger);
  drain();
}

void Connection::drain() {
  socket_.async_read_some(net::buffer(discard_), [self = shared_from_this()](const error_code& error, std::size_t) {
    if (self->state_ == State::closed) return;
    if (error) return self->close_here();
    self->drain();
  });
}

void Connection::start_stream() {
  state_ = State::streaming;
  cursor_ = shared_.routes.newest_event();
  auto head = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
  add_headers(*head, HttpReply{200, "text/event-stream", {}, {}, true});
  head->chunked(true);
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
  stream_writing_ = true;
  arm_deadline(write_deadline);
  http::async_write_header(socket_, *serializer,
                           [self = shared_from_this(), head, serializer](const error_code& error, std::size_t) {
                             self->on_stream_written(error);
                           });
  watch_for_hang_up();
}

// The client sends nothing more on an event stream: a read that ends means
// it has gone, and the stream is released at once.
void Connection::watch_for_hang_up() {
  socket_.async_read_some(net::buffer(discard_), [self = shared_from_this()](const error_code& error, std::size_t) {
    if (self->state_ == State::closed) return;
    if (error) return self->close_here();
    self->watch_for_hang_up();
  });
}

void Connection::write_stream_text(std::string text) {
  stream_text_ = std::move(text);
  stream_writing_ = true;
  arm_deadline(write_deadline);
  net::async_write(
      socket_, http::make_chunk(net::buffer(stream_text_)),
      [self = shared_from_this()](const error_code& error, std::size_t) { self->on_stream_written(error); });
}

void Connection::on_stream_written(const error_code& error) {
  stream_writing_ = false;
  if (state_ == State::closed) return;
  if (error) return close_here();
  clear_deadline();
  arm_stream_keepalive();
  pump_here();
}

void Connection::arm_stream_keepalive() {
  keepalive_.expires_after(event_keepalive);
  keepalive_.async_wait([self = shared_from_this()](const error_code& error) {
    if (error || self->state_ != State::streaming || self->stream_writing_) return;
    self->write_stream_text(event_keepalive_text);
  });
}

void Connection::pump_here() {
  if (state_ != State::streaming || stream_writing_) return;
  if (shared_.routes.events_closed() || shared_.stopping) return close_here();
  if (std::optional<std::string> text = shared_.routes.ready_event_text(cursor_)) write_stream_text(std::move(*text));
}

}  // namespace tavex::station
