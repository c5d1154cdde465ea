// SPDX-License-Identifier: MIT
// The station's HTTP server, one for every platform, on Boost.Beast over
// Boost.Asio: one I/O thread serves every connection without blocking, each
// connection on a strand of its own (the connections in
// station_connection.cpp), the API calls that wait on the device (its short
// commands too) answered on worker threads (worker_pool.h), and the
// connections bounded in all, the longest-waiting idle one making room for a
// new one. The accepting and the server's own timers run on a strand of
// their own.
//
// One I/O thread, not several sharing the I/O context: with two, each
// request woke the other thread to wait for the next events, and so landed
// on a thread idle since the request before, on a processor gone to sleep;
// the device query took some 20 us longer that way than with one thread and
// a worker that stays awake (docs/station.md, "Its speed").
#include "station_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <vector>

#include "listen_socket.h"
#include "station_connection.h"
#include "worker_pool.h"

namespace tavex::station {

namespace {

// Connections at once: event streams for many tabs, the page's requests, and
// room for idle or slow clients, whose longest-waiting one gives way.
constexpr std::size_t max_connections = 4096;
// Threads for the API calls that wait, started as needed: a card operation
// holds one until its swipe (one an encoder; the rest are answered at once,
// busy), the device's short commands one for a moment. A station with more
// encoders has one more for each, so that encoders waiting for swipes never
// hold up another's request.
constexpr std::size_t most_worker_threads = 16;
// After a failed accept (no descriptors left), the next one waits this long.
constexpr std::chrono::milliseconds accept_retry{20};
// How long a stop waits for the replies still being computed or written.
constexpr std::chrono::milliseconds stop_grace{800};

}  // namespace

struct StationServer::Impl {
  // In this order, so that the connections (freed with the I/O context)
  // outlive neither the list they are on nor the workers' last replies.
  StationRoutes routes;
  ServerShared shared;
  // One thread runs it (the hint: it wakes no other to wait for events); the
  // workers post to it from theirs.
  net::io_context io{1};
  WorkerPool workers;
  net::strand<net::io_context::executor_type> control{net::make_strand(io)};
  tcp::acceptor acceptor{control};
  net::steady_timer retry{control};
  net::steady_timer grace{control};
  std::atomic<bool> pump_posted{false};

  Impl(const std::vector<StationService*>& services, EventHub& events)
      : routes(services, events),
        shared{io, workers, routes, {false}, {}, {}, {}},
        workers(most_worker_threads + (services.size() > 1 ? services.size() - 1 : 0)) {}

  std::vector<std::shared_ptr<Connection>> connections();
  std::size_t connection_count();
  void run_io();
  void accept();
  void accepted(const error_code& error, tcp::socket socket);
  bool make_room();
  void begin_stop();
  void pump_streams();
};

std::vector<std::shared_ptr<Connection>> StationServer::Impl::connections() {
  const std::lock_guard<std::mutex> lock(shared.connections_mutex);
  std::vector<std::shared_ptr<Connection>> live;
  live.reserve(shared.connections.size());
  for (const auto& [address, connection] : shared.connections) {
    if (std::shared_ptr<Connection> held = connection.lock()) live.push_back(std::move(held));
  }
  return live;
}

std::size_t StationServer::Impl::connection_count() {
  const std::lock_guard<std::mutex> lock(shared.connections_mutex);
  return shared.connections.size();
}

// Each accepted socket comes bound to a strand of its own.
void StationServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(io),
                        [this](const error_code& error, tcp::socket socket) { accepted(error, std::move(socket)); });
}

// The connection waiting longest for a request's head closes, making room.
// False when every connection is busy or streaming.
bool StationServer::Impl::make_room() {
  std::shared_ptr<Connection> oldest;
  for (const std::shared_ptr<Connection>& connection : connections()) {
    if (connection->waiting_for_head() && (!oldest || connection->waiting_since() < oldest->waiting_since())) {
      oldest = connection;
    }
  }
  if (!oldest) return false;
  oldest->close();
  return true;
}

void StationServer::Impl::accepted(const error_code& error, tcp::socket socket) {
  if (shared.stopping || error == net::error::operation_aborted) return;
  if (error) {
    // Out of descriptors, most likely: an idle connection gives way, and the
    // waiting one is taken a moment later.
    make_room();
    retry.expires_after(accept_retry);
    retry.async_wait([this](const error_code& waited) {
      if (!waited && !shared.stopping) accept();
    });
    return;
  }
  if (connection_count() < max_connections || make_room()) {
    auto connection = std::make_shared<Connection>(std::move(socket), shared);
    {
      const std::lock_guard<std::mutex> lock(shared.connections_mutex);
      shared.connections.emplace(connection.get(), connection);
    }
    connection->start();
  }
  accept();
}

void StationServer::Impl::begin_stop() {
  if (shared.stopping.exchange(true)) return;
  error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  for (const std::shared_ptr<Connection>& connection : connections()) connection->stop();
  // A client that does not take its reply is not waited for long.
  grace.expires_after(stop_grace);
  grace.async_wait([this](const error_code& error) {
    if (error) return;
    for (const std::shared_ptr<Connection>& connection : connections()) connection->close();
  });
  if (connection_count() == 0) grace.cancel();
}

void StationServer::Impl::pump_streams() {
  pump_posted = false;
  for (const std::shared_ptr<Connection>& connection : connections()) connection->pump_events();
}

StationServer::StationServer(StationService& service, EventHub& events)
    : StationServer(std::vector{&service}, events) {}

StationServer::StationServer(const std::vector<StationService*>& services, EventHub& events)
    : impl_(std::make_unique<Impl>(services, events)) {
  Impl& impl = *impl_;
  impl.shared.on_forgotten = [&impl] {
    if (!impl.shared.stopping) return;
    net::post(impl.control, [&impl] {
      if (impl.connection_count() == 0) impl.grace.cancel();
    });
  };
  // Events are published on any thread: one pass over the streams takes up
  // however many came meanwhile.
  impl.routes.listen_to_events([&impl] {
    if (!impl.pump_posted.exchange(true)) net::post(impl.control, [&impl] { impl.pump_streams(); });
  });
}

StationServer::~StationServer() {
  // Stopping posts work to the I/O threads, which can fail only for want of
  // memory; the server goes either way, and a destructor must not throw.
  try {
    stop();
  } catch (...) {  // NOLINT(bugprone-empty-catch)
  }
  impl_->routes.listen_to_events({});
  impl_->shared.on_forgotten = nullptr;
}

int StationServer::bind(const ListenAddress& address, const std::string& token) {
  error_code error;
  const net::ip::address ip = net::ip::make_address(address.host, error);
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(address.port));
  tcp::acceptor& acceptor = impl_->acceptor;
  if (!error) acceptor.open(endpoint.protocol(), error);
  if (!error) set_listen_options(acceptor, error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  const int port = error ? 0 : acceptor.local_endpoint(error).port();
  if (error || port == 0) {
    throw std::runtime_error("cannot listen on " + url_authority(address.host, address.port) + ": " + error.message() +
                             " (is another program using that port? --listen 127.0.0.1:0 picks a free one)");
  }
  impl_->routes.set_rules(AccessRules(ListenAddress{address.host, port}, token));
  return port;
}

void StationServer::Impl::run_io() {
  // A handler that threw (out of memory) loses its connection, not the server.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception&) {
    }
  }
}

void StationServer::serve() {
  Impl& impl = *impl_;
  net::post(impl.control, [&impl] { impl.accept(); });
  impl.run_io();
}

void StationServer::stop() {
  impl_->routes.close_events();
  Impl& impl = *impl_;
  net::post(impl.control, [&impl] { impl.begin_stop(); });
}

}  // namespace tavex::station
