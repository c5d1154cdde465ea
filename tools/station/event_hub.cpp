// SPDX-License-Identifier: MIT
#include "event_hub.h"

namespace tavex::station {

void EventHub::publish(const std::string& type, const std::string& data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{++newest_, type, data});
    if (events_.size() > kept_events) events_.pop_front();
  }
  changed_.notify_all();
  tell_listener();
}

void EventHub::set_listener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listener_ = std::move(listener);
}

void EventHub::tell_listener() {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (listener_) listener_();
}

std::optional<Event> EventHub::next(std::uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return closed_ || newest_ > after; });
  if (closed_ || newest_ <= after) return std::nullopt;
  for (const Event& event : events_) {
    if (event.id > after) return event;
  }
  return std::nullopt;
}

std::uint64_t EventHub::newest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return newest_;
}

void EventHub::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  tell_listener();
}

bool EventHub::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::string sse_text(const Event& event) {
  return "event: " + event.type + "\nid: " + std::to_string(event.id) + "\ndata: " + event.data + "\n\n";
}

}  // namespace tavex::station
