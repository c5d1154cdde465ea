// SPDX-License-Identifier: MIT
// One client's connection to the station, served on the server's I/O threads
// without blocking them, its handlers one at a time on a strand of its own:
// the request's head read against a deadline, the access checks run on the
// head alone (a refused request's body is never read), the body read against
// a deadline of its own, the answer computed at once or, when it waits on the
// device (or anything else), on a worker thread, and written in one go. Kept
// alive for the next request, or turned into an event stream that holds no
// thread and ends as soon as its client goes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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
#include "worker_pool.h"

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

// What the connections of one server share, from any of its threads.
struct ServerShared {
  net::io_context& io;
  WorkerPool& workers;
  StationRoutes& routes;
  std::atomic<bool> stopping{false};
  std::mutex connections_mutex;  // guards connections
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  std::function<void()> on_forgotten;  // after a connection has gone; set before serving
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // socket's executor is the connection's strand (as async_accept gives it).
  Connection(tcp::socket socket, ServerShared& shared);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // These four may be called from any thread: each runs on the strand.
  void start();
  // The server stops: a connection between requests, or streaming events,
  // closes now; one with a request in hand closes after its reply.
  void stop();
  // Closes the socket now: what is pending on it ends.
  void close();
  // Sends an event stream whatever is new; after EventHub's listener.
  void pump_events();
  // Waiting for a request's head (idle or slow), and since when: the
  // connection that a new one may push out when there are too many.
  bool waiting_for_head() const noexcept { return state_.load() == State::head; }
  std::chrono::steady_clock::time_point waiting_since() const noexcept { return waiting_since_.load(); }

 private:
  enum class State { head, body, working, writing, streaming, closing, closed };
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  // On the strand.
  template <class Action>
  void on_strand(Action action);
  void close_here();
  void pump_here();
  void read_head();
  void on_head(const error_code& error);
  void read_body();
  void on_body(const error_code& error);
  void answer();
  std::string reply_text(const HttpReply& reply, bool keep_alive);
  void answer_on_worker();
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
  void clear_deadline();
  void wait_for_deadline();

  tcp::socket socket_;
  ServerShared& shared_;
  net::steady_timer deadline_;
  std::chrono::steady_clock::time_point deadline_at_ = std::chrono::steady_clock::time_point::max();
  bool timer_waiting_ = false;  // deadline_ waits for its expiry()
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
  std::atomic<std::chrono::steady_clock::time_point> waiting_since_{};
  // The event stream.
  std::uint64_t cursor_ = 0;
  bool stream_writing_ = false;
  std::string stream_text_;
  std::array<char, 512> discard_{};
};

}  // namespace tavex::station
