// SPDX-License-Identifier: MIT
// The station's events for the page (GET /api/events, Server-Sent Events):
// swipe prompts, results, link lost and back. Events never carry track data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tavex::station {

struct Event {
  std::uint64_t id = 0;
  std::string type;  // "prompt", "result", "link"
  std::string data;  // one line of JSON
};

class EventHub {
 public:
  void publish(const std::string& type, const std::string& data);

  // Called after each publish and at close, on the thread that did it, so
  // that readers which never wait (the server's event streams) can fetch
  // what is new with next(after, 0). It must return at once; empty: none.
  void set_listener(std::function<void()> listener);

  // The next event after the one with id after, waiting up to wait for it;
  // nothing when none came or the hub closed. A reader that fell more than
  // the kept number of events behind skips to the oldest kept.
  std::optional<Event> next(std::uint64_t after, std::chrono::milliseconds wait);

  // The id of the newest event (0 before the first): where a new reader starts.
  std::uint64_t newest() const;

  // Wakes every reader and makes next() return nothing from now on.
  void close();
  bool closed() const;

 private:
  static constexpr std::size_t kept_events = 64;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  std::uint64_t newest_ = 0;
  bool closed_ = false;
  std::mutex listener_mutex_;  // held while the listener runs, so that set_listener({}) waits for it
  std::function<void()> listener_;

  void tell_listener();
};

// "event: TYPE\nid: N\ndata: JSON\n\n"
std::string sse_text(const Event& event);

}  // namespace tavex::station
