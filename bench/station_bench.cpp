// SPDX-License-Identifier: MIT
// What the station's HTTP layer adds: the same device calls made through
// tavex-msr serve's server (in this process, on one reused keep-alive
// connection) and straight through the library, each against one of twin
// virtual devices on ptys, timed in alternating blocks in the same run. The
// device query (GET /api/device) against the same four queries made directly
// (the target is at most 1.2x), and a card read (POST /api/read) against
// msr_read_card (at most 1.1x), each device swiping 5 ms after it is armed
// (the operator's swipe, which no card operation goes without; a swipe at
// once is measured too, for what the HTTP layer costs on its own).
// The device query is also timed through the least any server could do: a
// plain blocking one on a loopback socket, making the same calls on a third
// twin and sending a reply as long as the station's ("bare_us"), so that
// "ratio_to_bare" shows what the station adds beyond the round trip and its
// two wake-ups, which no server avoids.
// The counters are the medians of the single calls.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "event_hub.h"
#include "handle_encoder.h"
#include "station_server.h"
#include "station_service.h"
#include "tavexmsr.h"
#include "tavexmsr_device.h"
#include "virtual_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tavex;

// Calls timed per block on each side.
constexpr int block = 20;
constexpr int baud = 9600;
constexpr int timeout_ms = 5000;

emulator::Options swiping_after(std::chrono::milliseconds swipe_after) {
  emulator::Options options;
  options.swipe_after = swipe_after;
  return options;
}

// A virtual device opened through the library: the twin, or the one device
// that the station shares (see Station).
class Direct {
 public:
  explicit Direct(std::chrono::milliseconds swipe_after) : device_(swiping_after(swipe_after)) {
    opened_ = msr_open(device_.port_path().c_str(), baud, &handle_) == MSR_SUCCESS;
  }
  ~Direct() {
    if (opened_ && owned_) msr_close(handle_);
  }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;
  msr_device* handle() const { return opened_ ? handle_ : nullptr; }
  const std::string& path() const { return device_.port_path(); }
  // The opener of this same handle, whose user then closes it.
  batch::DeviceOpener handing_over() {
    return [this](int, msr_device** device) {
      *device = handle();
      owned_ = false;
      return opened_ ? MSR_SUCCESS : MSR_LINK_ERROR;
    };
  }

 private:
  emulator::VirtualDevice device_;
  msr_device* handle_ = nullptr;
  bool opened_ = false;
  bool owned_ = true;
};

// The station on its own virtual device, or on a Direct's (the device then
// takes each side's calls in turn, so that the two sides differ by nothing
// but the HTTP layer: twin devices on ptys differ by up to 25% from run to
// run), serving on a thread of its own.
class Station {
 public:
  explicit Station(std::chrono::milliseconds swipe_after)
      : device_(std::in_place, swiping_after(swipe_after)),
        service_("bench", device_->port_path(), batch::port_opener(device_->port_path()), baud, events_),
        server_(service_, events_),
        token_(station::make_token()),
        port_(server_.bind({"127.0.0.1", 0}, token_)),
        serving_([this] { server_.serve(); }) {}
  explicit Station(Direct& shared)
      : service_("bench", shared.path(), shared.handing_over(), baud, events_),
        server_(service_, events_),
        token_(station::make_token()),
        port_(server_.bind({"127.0.0.1", 0}, token_)),
        serving_([this] { server_.serve(); }) {}
  ~Station() {
    service_.stop();
    server_.stop();
    serving_.join();
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  std::optional<emulator::VirtualDevice> device_;
  station::EventHub events_;
  station::StationService service_;
  station::StationServer server_;
  std::string token_;
  int port_;
  std::thread serving_;
};

// One keep-alive connection, a request at a time; a new one when the server
// closes it (the counter "reconnects" says how often). Its reading of a reply
// copies nothing but the bytes received, so that what it adds to the
// station's side is the round trip a browser pays too.
class Client {
 public:
  Client(int port, std::string token) : port_(port), token_(std::move(token)) { connect_now(); }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The reply's status, or 0 when none came.
  int request(const char* method, const char* path, const std::string& body = "") {
    std::string text = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nAuthorization: Bearer " + token_ + "\r\n";
    if (!body.empty()) {
      text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    if (closing_) connect_now();
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return 0;
    return read_reply();
  }
  int reconnects() const { return reconnects_ - 1; }

 private:
  int read_reply() {
    std::size_t head_end = std::string::npos;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more()) return 0;
    }
    head_end += 4;
    const std::size_t length_at = received_.find("Content-Length: ");
    const std::size_t length = length_at < head_end ? std::strtoul(received_.c_str() + length_at + 16, nullptr, 10) : 0;
    while (received_.size() < head_end + length) {
      if (!read_more()) return 0;
    }
    const int status = static_cast<int>(std::strtol(received_.c_str() + 9, nullptr, 10));
    closing_ = std::string_view(received_).substr(0, head_end).find("Connection: close") != std::string_view::npos;
    received_.erase(0, head_end + length);
    return status;
  }
  void connect_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;  // the request fails
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    received_.clear();
    closing_ = false;
    ++reconnects_;
  }
  bool read_more() {
    const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n <= 0) return false;
    received_.append(buffer_.data(), static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  int port_;
  std::string token_;
  bool closing_ = false;
  int reconnects_ = 0;
  std::string received_;
  std::array<char, 8192> buffer_{};
};

// What GET /api/device asks the device.
bool query_directly(msr_device* device) {
  std::array<char, MSR_VERSION_BUFFER_SIZE> version{};
  std::array<char, MSR_FIRMWARE_BUFFER_SIZE> firmware{};
  char model = 0;
  unsigned char coercivity = 0;
  int zeros_1_3 = 0;
  int zeros_2 = 0;
  MSR_GetDLL_Ver(version.data());
  return msr_get_device_model(device, &model) == MSR_CMD_OK &&
         msr_get_firmware_version(device, firmware.data()) == MSR_CMD_OK &&
         msr_get_co_status(device, &coercivity) == MSR_CMD_OK &&
         msr_check_leading_zero(device, &zeros_1_3, &zeros_2) == MSR_CMD_OK;
}

// One connection at a time, each request answered after the device query
// on device with a fixed reply of reply_bytes; no HTTP beyond finding the
// head's end.
class BareServer {
 public:
  BareServer(Direct& device, std::size_t reply_bytes) : device_(device), listener_(socket(AF_INET, SOCK_STREAM, 0)) {
    const std::string body(reply_bytes > 64 ? reply_bytes - 64 : 1, 'x');
    reply_ = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    serving_ = std::thread([this] { serve(); });
  }
  ~BareServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (serving_.joinable()) serving_.join();
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  int port() const { return port_; }

 private:
  void serve() {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    const int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string received;
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t n = recv(connection, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received.append(buffer.data(), static_cast<std::size_t>(n));
      const std::size_t end = received.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      received.erase(0, end + 4);
      if (!query_directly(device_.handle())) break;
      if (send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply_.size())) break;
    }
    close(connection);
  }

  Direct& device_;
  int listener_;
  int port_ = 0;
  std::string reply_;
  std::thread serving_;
};

bool read_directly(msr_device* device) {
  std::array<char, 256> tracks[3]{};
  return msr_read_card(device, timeout_ms, tracks[0].data(), tracks[1].data(), tracks[2].data()) > 0;
}

// Each call timed on its own: the medians leave out the moments a loaded
// machine does not schedule a thread at once, which would swamp what is
// measured here.
bool time_block(const std::function<bool()>& call, std::vector<double>& times_us) {
  for (int i = 0; i < block; ++i) {
    const auto start = Clock::now();
    if (!call()) return false;
    times_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return true;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// bare, when given, is timed in the same rounds.
void compare(benchmark::State& state, const std::function<bool()>& direct, const std::function<bool()>& served,
             const std::function<bool()>& bare = {}) {
  std::vector<double> direct_us, served_us, bare_us;
  if (!direct() || !served() || (bare && !bare())) {  // untimed: the devices and the connections warmed up
    state.SkipWithError("a call failed");
    return;
  }
  while (state.KeepRunning()) {
    if (!time_block(direct, direct_us) || !time_block(served, served_us) || (bare && !time_block(bare, bare_us))) {
      state.SkipWithError("a call failed");
      return;
    }
  }
  const double direct_median = median(direct_us);
  const double served_median = median(served_us);
  state.counters["direct_us"] = direct_median;
  state.counters["station_us"] = served_median;
  state.counters["ratio"] = served_median / direct_median;
  if (bare) {
    state.counters["bare_us"] = median(bare_us);
    state.counters["ratio_to_bare"] = served_median / median(bare_us);
  }
}

// The station's reply to the query, in bytes, for the bare server's.
constexpr std::size_t device_reply_bytes = 570;

// One device for the three sides, which take it in turn.
void StationDeviceQuery(benchmark::State& state) {
  Direct device(std::chrono::milliseconds(0));
  Station station(device);
  Client client(station.port(), station.token());
  BareServer bare(device, device_reply_bytes);
  Client bare_client(bare.port(), station.token());
  compare(
      state, [&] { return query_directly(device.handle()); },
      [&] { return client.request("GET", "/api/device") == 200; },
      [&] { return bare_client.request("GET", "/api/device") == 200; });
  state.counters["reconnects"] = client.reconnects();
}
BENCHMARK(StationDeviceQuery)->UseRealTime()->Unit(benchmark::kMillisecond);

// Argument: the swipe's delay in milliseconds.
void StationCardRead(benchmark::State& state) {
  const std::chrono::milliseconds swipe_after(state.range(0));
  Station station(swipe_after);
  Client client(station.port(), station.token());
  Direct twin(swipe_after);
  const std::string body = "{\"timeout\": " + std::to_string(timeout_ms / 1000) + "}";
  compare(
      state, [&] { return read_directly(twin.handle()); },
      [&] { return client.request("POST", "/api/read", body) == 200; });
  state.counters["reconnects"] = client.reconnects();
}
BENCHMARK(StationCardRead)->Arg(5)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
