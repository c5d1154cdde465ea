// SPDX-License-Identifier: MIT
#include "station_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <exception>
#include <sstream>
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
    : socket_(std::move(socket)), shared_(shared), deadline_(shared.io), keepalive_(shared.io) {}

Connection::~Connection() {
  shared_.connections.erase(this);
  if (shared_.on_forgotten) shared_.on_forgotten();
}

void Connection::start() {
  // Replies go out as written, not held back for the client's delayed ACK.
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  // Its own sends (a worker's, of a reply) never wait: what the socket does
  // not take at once goes out asynchronously.
  socket_.non_blocking(true, ignored);
  read_head();
}

void Connection::stop() {
  if (state_ == State::head || state_ == State::body || state_ == State::streaming || state_ == State::closing) {
    close();
  }
}

void Connection::close() {
  const std::lock_guard<std::mutex> lock(socket_mutex_);
  state_ = State::closed;
  error_code ignored;
  deadline_.cancel();
  keepalive_.cancel();
  socket_.close(ignored);
}

void Connection::arm_deadline(std::chrono::steady_clock::duration limit) {
  deadline_.expires_after(limit);
  deadline_.async_wait([self = shared_from_this()](const error_code& error) {
    if (!error) self->close();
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
  if (error) return close();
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
                       if (sent || self->state_ == State::closed) return self->close();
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
  if (error) return close();
  request_.body = std::move(parser_->get().body());
  answer();
}

void Connection::answer() {
  deadline_.cancel();
  if (!StationRoutes::waits_on_device(request_)) {
    const HttpReply reply = answer_of(shared_.routes, request_);
    if (reply.event_stream) return start_stream();
    return write_reply(reply, keep_alive_);
  }
  // The device may take its time (a card operation waits for the swipe): on
  // a worker, while this thread serves everyone else. The worker sends the
  // reply itself, as far as the socket takes it without waiting, so that no
  // hand-over back to this thread adds to the device's own time; this
  // thread sends any rest and reads the next request. The work guard keeps
  // the server running until then.
  state_ = State::working;
  net::post(shared_.workers, [self = shared_from_this(), guard = net::make_work_guard(shared_.io)]() mutable {
    auto text = std::make_shared<std::string>(
        self->reply_text(answer_of(self->shared_.routes, self->request_), self->keep_alive_));
    const std::size_t sent = self->send_at_once(*text);
    net::io_context& io = self->shared_.io;
    net::post(io, [self = std::move(self), text, sent] { self->send_rest(text, sent); });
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
  http::response<http::string_body> message(static_cast<http::status>(reply.status), 11);
  add_headers(message, reply);
  message.body() = reply.body;
  reply_keeps_alive_ = keep_alive && !shared_.stopping;
  message.keep_alive(reply_keeps_alive_);
  message.prepare_payload();
  std::ostringstream text;
  text << message;
  return std::move(text).str();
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
  if (error) return close();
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
    if (error) return self->close();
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
    if (error) return self->close();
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
  if (error) return close();
  deadline_.cancel();
  arm_stream_keepalive();
  pump_events();
}

void Connection::arm_stream_keepalive() {
  keepalive_.expires_after(event_keepalive);
  keepalive_.async_wait([self = shared_from_this()](const error_code& error) {
    if (error || self->state_ != State::streaming || self->stream_writing_) return;
    self->write_stream_text(event_keepalive_text);
  });
}

void Connection::pump_events() {
  if (state_ != State::streaming || stream_writing_) return;
  if (shared_.routes.events_closed() || shared_.stopping) return close();
  if (std::optional<std::string> text = shared_.routes.ready_event_text(cursor_)) write_stream_text(std::move(*text));
}

}  // namespace tavex::station
