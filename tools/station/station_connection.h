// SPDX-License-Identifier: MIT
// One client's connection to the station, served on the server's I/O thread
// without blocking it: the request's head read against a deadline, the access
// checks run on the head alone (a refused request's body is never read), the
// body read against a deadline of its own, the answer computed at once or, for
// what waits on the device, on a worker thread, and written in one go. Kept
// alive for the next request, or turned into an event stream that holds no
// thread and ends as soon as its client goes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "station_routes.h"

namespace tavex::station {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// From its first byte to its blank line, a request's head has this long; a
// connection waiting for its next request waits as long. Its body has a
// deadline of its own.
inline constexpr std::chrono::seconds head_deadline{5};
inline constexpr std::chrono::seconds body_deadline{10};
// A reply, or one piece of an event stream, must be taken by the client
// within this; a closing connection waits this long for the client's end.
inline constexpr std::chrono::seconds write_deadline{10};
inline constexpr std::chrono::seconds closing_linger{1};
// A request's head at most, and the most any route's body may hold (a card
// list for POST /api/batch); once the head names the route,
// StationRoutes::body_limit says what this one takes.
inline constexpr std::uint32_t max_head_bytes = 16 * 1024;
inline constexpr std::uint64_t max_body_bytes = std::uint64_t{4} * 1024 * 1024;

class Connection;

// What the connections of one server share. Everything but workers and
// stopping is used on the I/O thread only.
struct ServerShared {
  net::io_context& io;
  net::thread_pool& workers;
  StationRoutes& routes;
  std::atomic<bool> stopping{false};
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  std::function<void()> on_forgotten;  // after a connection has gone
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ServerShared& shared);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // The server stops: a connection between requests, or streaming events,
  // closes now; one with a request in hand closes after its reply.
  void stop();
  // Closes the socket now: what is pending on it ends.
  void close();
  // Waiting for a request's head (idle or slow), and since when: the
  // connection that a new one may push out when there are too many.
  bool waiting_for_head() const noexcept { return state_.load() == State::head; }
  std::chrono::steady_clock::time_point waiting_since() const noexcept { return waiting_since_; }
  // Sends an event stream whatever is new; after EventHub's listener.
  void pump_events();

 private:
  enum class State { head, body, working, writing, streaming, closing, closed };
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  void read_head();
  void on_head(const error_code& error);
  void read_body();
  void on_body(const error_code& error);
  void answer();
  std::string reply_text(const HttpReply& reply, bool keep_alive);
  std::size_t send_at_once(const std::string& text);
  void send_rest(const std::shared_ptr<std::string>& text, std::size_t sent);
  void write_reply(const HttpReply& reply, bool keep_alive);
  void on_written(const error_code& error, bool keep_alive);
  void refuse(int status, const std::string& words);
  void start_stream();
  void write_stream_text(std::string text);
  void on_stream_written(const error_code& error);
  void arm_stream_keepalive();
  void watch_for_hang_up();
  void finish();
  void drain();
  void arm_deadline(std::chrono::steady_clock::duration limit);

  tcp::socket socket_;
  ServerShared& shared_;
  net::steady_timer deadline_;
  net::steady_timer keepalive_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  HttpRequest request_;
  bool keep_alive_ = false;
  bool reply_keeps_alive_ = false;
  std::atomic<State> state_{State::head};
  // Held by a worker sending a reply and by close(), so that a connection
  // closed meanwhile is never written to (its descriptor may be reused).
  std::mutex socket_mutex_;
  std::chrono::steady_clock::time_point waiting_since_;
  // The event stream.
  std::uint64_t cursor_ = 0;
  bool stream_writing_ = false;
  std::string stream_text_;
  std::array<char, 512> discard_{};
};

}  // namespace tavex::station
