// SPDX-License-Identifier: MIT
// The station's API (StationRoutes, as the HTTP server hands requests in)
// with any body, on the virtual reader/encoder in this process. The first
// input byte picks the request; the rest is its body as sent. Checked on the
// way:
//  - every answer is a JSON object, with an "error" unless it is 200;
//  - a request refused with a 4xx status sent the device nothing: the frames
//    the device itself received are counted from its trace, before and after
//    the request, each time behind a link test that every earlier frame has
//    gone through;
//  - a 400 names what is wrong and says that nothing was sent.
// One station serves the whole run, so settings and the card carry from one
// input to the next, as they do for a station in use.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "event_hub.h"
#include "fuzz_input.h"
#include "in_process_device.h"
#include "station_routes.h"
#include "station_service.h"
#include "tavexmsr_device.h"

namespace {

using namespace tavex;
using station::Json;

// The device's trace, kept only as the number of frames it received ("host> "
// lines). Only the device's thread writes to it.
class FrameCounter final : public std::streambuf {
 public:
  std::size_t frames() const noexcept { return frames_.load(); }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c == '\n') {
      if (line_.rfind(host_prefix, 0) == 0) frames_.fetch_add(1);
      line_.clear();
    } else if (line_.size() < sizeof host_prefix) {
      line_ += traits_type::to_char_type(c);
    }
    return c;
  }

 private:
  static constexpr char host_prefix[] = "host> ";
  std::string line_;
  std::atomic<std::size_t> frames_{0};
};

constexpr const char* paths[] = {"/api/read", "/api/write",  "/api/erase",    "/api/settings",
                                 "/api/led",  "/api/cancel", "/api/reconnect"};

class Station {
 public:
  Station()
      : trace_(&counter_),
        device_(device_options(trace_)),
        stream_(device_.stream()),
        service_(
            "virtual", "virtual",
            [this](int baud, msr_device** device) {
              const int opened = msr_open_stream(&stream_, baud, device);
              host_ = opened == MSR_SUCCESS ? *device : nullptr;
              return opened;
            },
            9600, events_),
        routes_(service_, events_) {}

  station::HttpReply answer(const std::string& path, const std::string& body) {
    return routes_.answer({"POST", path, {}, body, {}});
  }

  // The frames the device has received, once every frame sent before has
  // reached it: a link test goes behind them and its reply comes back.
  std::size_t frames_through() {
    TAVEX_FUZZ_CHECK(host_ != nullptr);
    TAVEX_FUZZ_CHECK(msr_comm_test(host_) == MSR_CMD_OK);
    return counter_.frames();
  }

 private:
  static emulator::Options device_options(std::ostream& trace) {
    emulator::Options options;
    options.swipe_after = std::chrono::milliseconds(0);  // every card operation ends at once
    options.trace = true;
    options.trace_stream = &trace;
    return options;
  }

  FrameCounter counter_;
  std::ostream trace_;
  emulator::InProcessDevice device_;  // outlives the service, which closes its handle first
  msr_stream stream_;
  msr_device* host_ = nullptr;
  station::EventHub events_;
  station::StationService service_;
  station::StationRoutes routes_;
};

void check_answer(const station::HttpReply& reply) {
  const Json body = Json::parse(reply.body, nullptr, false);
  TAVEX_FUZZ_CHECK(body.is_object());
  if (reply.status != 200) TAVEX_FUZZ_CHECK(body.contains("error") && body["error"].is_string());
  if (reply.status == 400) {
    const std::string& error = body["error"].get_ref<const std::string&>();
    TAVEX_FUZZ_CHECK(error.find("nothing was sent") != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Station station;
  const fuzz::ExactBytes input(data, size);
  fuzz::InputReader reader(input.data(), input.size());
  const char* path = paths[reader.byte() % std::size(paths)];
  const std::string body(reinterpret_cast<const char*>(reader.rest()), reader.rest_size());

  const std::size_t before = station.frames_through();
  const station::HttpReply reply = station.answer(path, body);
  check_answer(reply);
  if (reply.status >= 400 && reply.status < 500) {
    // Only the link test itself went out since.
    TAVEX_FUZZ_CHECK(station.frames_through() == before + 1);
  }
  return 0;
}
