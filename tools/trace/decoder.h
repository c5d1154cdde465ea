// SPDX-License-Identifier: MIT
// Turns the bytes that pass the proxy into trace events. The application's
// bytes are cut into frames by the virtual device's own frame parser; each
// command then says, from the library's command table, what the application
// waits for: a fixed reply of so many bytes, a card operation's answer after
// the swipe, or nothing. The device's bytes are matched against that, timed,
// and decoded; what breaks the protocol (an unknown command, a reply of the
// wrong layout, bytes no command asked for, a reply that would time out in
// the application) becomes an event marked with the problem.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "answer_parser.h"
#include "frame_parser.h"
#include "trace_event.h"

namespace tavex::trace {

struct CommandView;

class TraceDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(TraceEvent)>;

  TraceDecoder(Clock::time_point start, Sink sink);
  ~TraceDecoder();
  TraceDecoder(const TraceDecoder&) = delete;
  TraceDecoder& operator=(const TraceDecoder&) = delete;

  // Bytes the application wrote, or the device sent, seen at the given time.
  void from_application(Clock::time_point at, const std::uint8_t* bytes, std::size_t count);
  void from_device(Clock::time_point at, const std::uint8_t* bytes, std::size_t count);

  // Lets time pass: reports replies that the application has given up on,
  // and what the line's going quiet ends (a bad frame, stray bytes).
  void tick(Clock::time_point now);

  // The earliest time at which tick() may have something to report; nothing
  // while only new bytes can change what is held.
  std::optional<Clock::time_point> next_deadline() const;

  // Everything held is reported, as at the end of the trace.
  void flush(Clock::time_point now);

  // The application's port closed: nothing it waited for will reach it.
  void application_gone(Clock::time_point at);

  // An event of the proxy's own (line settings, ports, faults), in order.
  void note(Clock::time_point at, EventKind kind, std::string text, std::string problem = {}, Bytes raw = {});

  double ms_since_start(Clock::time_point at) const noexcept;

 private:
  struct Pending {
    enum class Kind { none, reply, answer, after_bad_frame };
    Kind kind = Kind::none;
    const CommandView* view = nullptr;
    Clock::time_point sent_at{};
    Clock::time_point last_byte{};
    Bytes bytes;
    std::optional<AnswerParser> parser;
  };
  struct Stray {
    Bytes bytes;
    Clock::time_point first{};
    Clock::time_point last{};
    std::string why;  // how they came: no command pending, the rest of a broken answer
  };

  void on_frame(Clock::time_point at, emulator::HostFrame frame);
  void on_command(Clock::time_point at, const emulator::HostFrame& frame, const CommandView& view);
  void end_pending_for_new_command(Clock::time_point at, TraceEvent& command);
  void device_byte(Clock::time_point at, std::uint8_t byte);
  void complete_reply(Clock::time_point at);
  void answer_byte(Clock::time_point at, std::uint8_t byte);
  void reply_timed_out(Clock::time_point at, const std::string& why);
  void stray_byte(Clock::time_point at, std::uint8_t byte, const std::string& why);
  void flush_stray();
  void emit(TraceEvent event);
  TraceEvent event_at(Clock::time_point at, Direction direction, EventKind kind) const;

  Clock::time_point start_;
  Sink sink_;
  emulator::FrameParser host_;
  Clock::time_point last_host_byte_{};
  Pending pending_;
  Stray stray_;
};

}  // namespace tavex::trace
