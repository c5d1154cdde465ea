// SPDX-License-Identifier: MIT
// The station's batch across several devices, in this process, on virtual
// devices on ptys: every device takes rows, each row is written once, a row
// the device refuses does not stop the others, and a device unplugged
// mid-batch puts its row back (or leaves it uncertain when its write was
// armed), is reopened by the device watch on its new node and rejoins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "device_watch.h"
#include "event_hub.h"
#include "station_batch.h"
#include "station_service.h"
#include "time_scale.h"
#include "virtual_device.h"

namespace tavex::test {
namespace {

using namespace std::chrono_literals;
using station::Json;

// A virtual device that can be unplugged and plugged in again on another
// node, and the station's service and watch on it.
class Plugged {
 public:
  Plugged(const std::string& label, station::EventHub& events, std::chrono::milliseconds swipe_after)
      : swipe_after_(swipe_after), device_(make_device()), path_(device_->port_path()) {
    service_ = std::make_unique<station::StationService>(
        label, path_,
        [this](int baud, msr_device** device) {
          std::lock_guard<std::mutex> lock(mutex_);
          return msr_open(path_.c_str(), baud, device);
        },
        9600, events);
    watch_ = std::make_unique<station::DeviceWatch>(*service_, 100ms);
  }
  ~Plugged() {
    watch_.reset();
    service_.reset();
  }
  Plugged(const Plugged&) = delete;
  Plugged& operator=(const Plugged&) = delete;

  station::StationService& service() { return *service_; }
  void unplug() { device_->stop(); }
  void plug_in_again() {
    auto device = make_device();
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = device->port_path();
    device_ = std::move(device);
  }

 private:
  std::unique_ptr<emulator::VirtualDevice> make_device() const {
    emulator::Options options;
    options.swipe_after = swipe_after_;
    return std::make_unique<emulator::VirtualDevice>(options);
  }

  std::chrono::milliseconds swipe_after_;
  std::mutex mutex_;
  std::unique_ptr<emulator::VirtualDevice> device_;
  std::string path_;
  std::unique_ptr<station::StationService> service_;
  std::unique_ptr<station::DeviceWatch> watch_;
};

// Every event the hub tells, kept as it comes (the hub keeps the last few).
class EventLog {
 public:
  explicit EventLog(station::EventHub& events) : events_(events) {
    reader_ = std::thread([this] {
      std::uint64_t after = 0;
      while (!done_.load()) {
        const std::optional<station::Event> event = events_.next(after, 50ms);
        if (!event) continue;
        after = event->id;
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(*event);
      }
    });
  }
  ~EventLog() {
    done_.store(true);
    reader_.join();
  }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  // The data of those of one type.
  std::vector<Json> of(const std::string& type) {
    std::this_thread::sleep_for(100ms);  // those told last are in
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Json> found;
    for (const station::Event& event : seen_) {
      if (event.type == type) found.push_back(Json::parse(event.data));
    }
    return found;
  }

 private:
  station::EventHub& events_;
  std::mutex mutex_;
  std::vector<station::Event> seen_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

std::string card_list(std::size_t rows) {
  std::string csv;
  for (std::size_t row = 1; row <= rows; ++row) csv += "ROW" + std::to_string(row) + "," + std::to_string(row) + "\n";
  return csv;
}

Json wait_finished(station::StationBatch& batch) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(60s);
  Json state;
  while (std::chrono::steady_clock::now() < deadline) {
    state = batch.state().body;
    if (state["state"] == "finished") return state;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "the batch never finished: " << state.dump();
  return state;
}

std::size_t written_by(const Json& state, std::size_t encoder) {
  return state["encoders"][encoder - 1]["counts"]["written"].get<std::size_t>();
}

TEST(StationBatchDevices, EveryDeviceTakesRowsAndEachRowIsWrittenOnce) {
  station::EventHub events;
  std::vector<std::unique_ptr<Plugged>> devices;
  std::vector<station::StationService*> services;
  for (const char* label : {"first", "second", "third"}) {
    devices.push_back(std::make_unique<Plugged>(label, events, 50ms));
    services.push_back(&devices.back()->service());
  }
  station::StationBatch batch(services, events);
  EventLog log(events);
  // Row 5's letters on track 2 are sent anyway: the device that gets it refuses it.
  std::string cards = card_list(24);
  cards.replace(cards.find("ROW5,5"), 6, "ROW5,ABC");
  const station::ApiAnswer started = batch.start(cards, "force=true");
  ASSERT_EQ(started.http_status, 202) << started.body;
  const Json state = wait_finished(batch);
  EXPECT_EQ(state["ended"], "every row was run");
  EXPECT_EQ(state["counts"]["summary"], "0 verified, 23 written, 1 refused, 0 verify failed, 0 device error, 0 left");
  std::size_t written = 0;
  for (std::size_t encoder = 1; encoder <= 3; ++encoder) {
    const Json& part = state["encoders"][encoder - 1];
    EXPECT_EQ(part["encoder"], encoder);
    EXPECT_EQ(part["port"], services[encoder - 1]->label());
    EXPECT_EQ(part["state"], "idle");
    EXPECT_GT(written_by(state, encoder), 0u) << "device " << encoder << " took no row: " << state.dump();
    written += written_by(state, encoder);
  }
  EXPECT_EQ(written, 23u);
  // One result a row, each from the device that had its row event.
  std::map<std::size_t, std::size_t> results;
  std::map<std::size_t, std::size_t> begun_on;
  for (const Json& event : log.of("batch-row")) begun_on[event["row"]] = event["encoder"];
  for (const Json& event : log.of("batch-result")) {
    ++results[event["row"]];
    EXPECT_EQ(event["encoder"], begun_on[event["row"]]) << event.dump();
    EXPECT_EQ(event["port"], services[event["encoder"].get<std::size_t>() - 1]->label());
  }
  EXPECT_EQ(results.size(), 24u);
  for (const auto& [row, count] : results) EXPECT_EQ(count, 1u) << "row " << row;
  // The devices are the station's again.
  for (station::StationService* service : services) {
    EXPECT_EQ(service->write(Json{{"tracks", {"AFTER"}}, {"timeout", 5}}).http_status, 200);
  }
}

TEST(StationBatchDevices, ADeviceUnpluggedMidBatchLeavesItsRowAndRejoins) {
  station::EventHub events;
  Plugged steady("steady", events, 150ms);
  Plugged replugged("replugged", events, 50ms);
  station::StationBatch batch({&steady.service(), &replugged.service()}, events);
  EventLog log(events);
  ASSERT_EQ(batch.start(card_list(40), "").http_status, 202);
  const auto deadline = std::chrono::steady_clock::now() + scaled(20s);
  while (written_by(batch.state().body, 2) < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  replugged.unplug();
  const auto lost_by = std::chrono::steady_clock::now() + scaled(20s);
  while (batch.state().body["encoders"][1]["state"] != "lost" && std::chrono::steady_clock::now() < lost_by) {
    std::this_thread::sleep_for(10ms);
  }
  const std::size_t before = written_by(batch.state().body, 2);
  replugged.plug_in_again();
  const Json state = wait_finished(batch);
  // Its row went back to the queue, or was uncertain and checked on its new
  // card (blank: written there): either way every row is written.
  EXPECT_EQ(state["counts"]["summary"], "0 verified, 40 written, 0 refused, 0 verify failed, 0 device error, 0 left")
      << state.dump();
  EXPECT_GT(written_by(state, 2), before) << "the device did not rejoin: " << state.dump();
  bool back = false;
  for (const Json& event : log.of("batch-notice")) {
    back = back || event["notice"].get<std::string>().find("answers again") != std::string::npos;
  }
  EXPECT_TRUE(back);
}

}  // namespace
}  // namespace tavex::test
