// SPDX-License-Identifier: MIT
// The device watch's thread, and the service's side of the link that it
// uses: opening the port by its stable name, reopening a lost one, and the
// words for a lost link.
#include "device_watch.h"

#include "tavexmsr_device.h"

namespace tavex::station {

DeviceWatch::DeviceWatch(StationService& service, std::chrono::milliseconds idle)
    : service_(service), idle_(idle), thread_([this] { run(); }) {}

DeviceWatch::~DeviceWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  thread_.join();
}

void DeviceWatch::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto due = std::chrono::steady_clock::now() + idle_;
  while (!stop_requested_.wait_until(lock, due, [this] { return stopping_; })) {
    lock.unlock();
    due = service_.watch(idle_);
    lock.lock();
  }
}

int StationService::open_port(std::string* problem) {
  std::string stable;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stable = stable_name_;
  }
  encoder_.close();
  const int opened = stable.empty() ? encoder_.open(opener_, baud_) : encoder_.open(stable, baud_);
  if (opened != MSR_SUCCESS) {
    // The words may take a look at the system (who holds the port): only when they are shown.
    if (problem == nullptr) return opened;
    const std::string& name = stable.empty() ? path_ : stable;
    *problem = "cannot open " + name + ": " +
               (names_.open_failure ? names_.open_failure(name, baud_) : std::string(msr_result_text(opened)));
    return opened;
  }
  // Looked up while the port is surely this device's: after a replug the
  // path may lead to another adapter, the stable name to this one.
  if (stable.empty() && names_.stable_name) {
    stable = names_.stable_name(path_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stable != path_) stable_name_ = stable;
  }
  return MSR_SUCCESS;
}

void StationService::reopen_by_itself() {
  if (open_port(nullptr) != MSR_SUCCESS) return;
  // An adapter that is back with nothing answering behind it stays lost,
  // closed again until the next try.
  if (msr_comm_test(encoder_.handle()) != MSR_CMD_OK || !refresh_info()) {
    encoder_.close();
    return;
  }
  Link before = Link::closed;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    before = link_;
    name = stable_name_.empty() ? path_ : stable_name_;
  }
  set_link(Link::open, "",
           "the encoder on " + name + (before == Link::lost ? " answers again" : " is there now") +
               ": the station opened it by itself");
}

std::string StationService::lost_words() const {
  return "the encoder on " + path_ +
         " stopped answering: check its cable and power; the station reconnects when it is back";
}

}  // namespace tavex::station
