// SPDX-License-Identifier: MIT
#include "decoder.h"

#include <utility>

#include "command_views.h"
#include "device_status.h"
#include "hex_bytes.h"
#include "protocol/framing.h"
#include "tavexmsr.h"
#include "virtual_device.h"

namespace tavex::trace {

namespace {

using protocol::ESC;
using std::chrono::milliseconds;

// The application's receive time-outs, the public header's, which the
// library's transports apply.
constexpr milliseconds read_interval{MSR_RECEIVE_INTERVAL_MS};

milliseconds receive_limit(std::size_t bytes) {
  return milliseconds(MSR_RECEIVE_TIMEOUT_MS + MSR_RECEIVE_TIMEOUT_PER_BYTE_MS * bytes);
}

#define TAVEX_TRACE_RESULT_NAME(code) (std::string(#code) + " (" + std::to_string(code) + ")")

// "0x1B".
std::string hex_byte(std::uint8_t byte) { return "0x" + common::hex_byte(byte); }

std::string quoted(const Bytes& bytes) { return common::quoted_bytes(bytes); }

// `status 0x30 ("0") success`, in the words the virtual device gives it.
std::string status_words(std::uint8_t status) {
  std::string text = "status " + hex_byte(status);
  if (status >= 0x20 && status < 0x7F) text += std::string(" (\"") + static_cast<char>(status) + "\")";
  const std::string_view meaning = emulator::status_meaning(status);
  return text + " " + (meaning.empty() ? std::string("undocumented") : std::string(meaning));
}

std::string values_text(Bytes::const_iterator begin, Bytes::const_iterator end) {
  std::string text;
  for (auto it = begin; it != end; ++it) text += (text.empty() ? "" : ",") + std::to_string(*it);
  return text;
}

// The card operation that a command arms: "read armed" -> "read".
std::string operation_name(const CommandView& view) {
  std::string name(view.name);
  const std::string armed = " armed";
  if (name.size() > armed.size() && name.compare(name.size() - armed.size(), armed.size(), armed) == 0) {
    name.resize(name.size() - armed.size());
  }
  return name;
}

// The name of an answer after the swipe: "read answer".
std::string answer_name(const CommandView& view) { return operation_name(view) + " answer"; }

bool is_write(const CommandView& view) {
  return view.command == &protocol::command::write_tracks || view.command == &protocol::command::raw_write;
}

AnswerLayout layout_of(Later later) {
  switch (later) {
    case Later::track_block:
      return AnswerLayout::track_block;
    case Later::raw_track_block:
      return AnswerLayout::raw_track_block;
    default:
      return AnswerLayout::status;
  }
}

// Where the track data of a well-formed write frame sits: after ESC, the
// command, ESC "s", and each section's ESC and track number (and, raw, count).
void locate_write_data(TraceEvent& event, bool raw) {
  std::size_t at = 2 + 2;
  for (const TrackData& track : event.tracks) {
    at += raw ? 3 : 2;
    if (!track.data.empty()) event.card_ranges.emplace_back(at, at + track.data.size());
    at += track.data.size();
  }
}

}  // namespace

TraceDecoder::TraceDecoder(Clock::time_point start, Sink sink) : start_(start), sink_(std::move(sink)) {}

TraceDecoder::~TraceDecoder() = default;

double TraceDecoder::ms_since_start(Clock::time_point at) const noexcept {
  return std::chrono::duration<double, std::milli>(at - start_).count();
}

TraceEvent TraceDecoder::event_at(Clock::time_point at, Direction direction, EventKind kind) const {
  TraceEvent event;
  event.time_ms = ms_since_start(at);
  // The system clock now, less how long ago at was: a clock set during the
  // trace shows in the lines that follow, as it does in an application's log.
  event.wall = std::chrono::system_clock::now() -
               std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - at);
  event.direction = direction;
  event.kind = kind;
  return event;
}

void TraceDecoder::emit(TraceEvent event) {
  if (sink_) sink_(std::move(event));
}

void TraceDecoder::note(Clock::time_point at, EventKind kind, std::string text, std::string problem, Bytes raw) {
  TraceEvent event = event_at(at, Direction::proxy, kind);
  event.outcome = std::move(text);
  event.problem = std::move(problem);
  event.raw = std::move(raw);
  emit(std::move(event));
}

void TraceDecoder::from_application(Clock::time_point at, const std::uint8_t* bytes, std::size_t count) {
  // Stray device bytes end where the application speaks again.
  flush_stray();
  last_host_byte_ = at;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::optional<emulator::HostFrame> frame = host_.feed(bytes[i])) on_frame(at, std::move(*frame));
  }
}

void TraceDecoder::on_frame(Clock::time_point at, emulator::HostFrame frame) {
  using Kind = emulator::HostFrame::Kind;
  const std::uint8_t code = frame.bytes.size() > 1 ? frame.bytes[1] : 0;
  const CommandView* view = frame.bytes.size() > 1 ? find_view(code) : nullptr;
  if (frame.kind == Kind::command && view != nullptr) {
    on_command(at, frame, *view);
    return;
  }
  TraceEvent event = event_at(at, Direction::to_device, EventKind::command);
  end_pending_for_new_command(at, event);
  switch (frame.kind) {
    case Kind::noise:
      event.problem = "bytes outside any frame (a frame begins with ESC)";
      if (frame.bytes.size() > protocol::write_erase_status_reply)
        event.card_ranges.emplace_back(0, frame.bytes.size());
      break;
    case Kind::unknown_command:
      event.name = "unknown command " + hex_byte(code);
      event.problem = "the device knows no command " + hex_byte(code);
      break;
    case Kind::command:  // a command the device knows and the library's table does not
      event.name = "command " + hex_byte(code);
      event.problem = "the command " + hex_byte(code) + " is not in the library's command table";
      break;
    case Kind::malformed:
      event.name = view != nullptr ? std::string(view->name) : "frame";
      event.problem = "malformed frame: " + frame.problem;
      break;
  }
  event.raw = frame.bytes;
  // What a broken write carried is card data all the same.
  if (view != nullptr && is_write(*view) && frame.bytes.size() > 2) {
    event.card_ranges.emplace_back(2, frame.bytes.size());
  }
  emit(std::move(event));
  if (frame.kind != Kind::noise) {
    pending_ = Pending{};
    pending_.kind = Pending::Kind::after_bad_frame;
    pending_.sent_at = at;
  }
}

void TraceDecoder::on_command(Clock::time_point at, const emulator::HostFrame& frame, const CommandView& view) {
  TraceEvent event = event_at(at, Direction::to_device, EventKind::command);
  end_pending_for_new_command(at, event);
  event.name = std::string(view.name);
  event.arguments = values_text(frame.arguments.begin(), frame.arguments.end());
  event.raw = frame.bytes;
  const bool raw_write = view.command == &protocol::command::raw_write;
  if (is_write(view)) {
    for (std::size_t t = 0; t < frame.tracks.size(); ++t) {
      event.tracks.push_back(TrackData{static_cast<int>(t + 1), frame.tracks[t], !raw_write});
    }
    locate_write_data(event, raw_write);
  }
  emit(std::move(event));

  pending_ = Pending{};
  pending_.view = &view;
  pending_.sent_at = at;
  if (view.command->reply > 0) {
    pending_.kind = Pending::Kind::reply;
  } else if (view.later != Later::nothing) {
    pending_.kind = Pending::Kind::answer;
    pending_.parser.emplace(layout_of(view.later));
  }
}

// A new command: the library's send discards what has not been read, so
// whatever was awaited ends here.
void TraceDecoder::end_pending_for_new_command(Clock::time_point at, TraceEvent& command) {
  flush_stray();
  switch (pending_.kind) {
    case Pending::Kind::reply:
      reply_timed_out(at, "the application sent its next command before the reply was complete");
      break;
    case Pending::Kind::answer:
      if (pending_.parser->started()) {
        reply_timed_out(at, "the answer was cut short by the next command");
      } else {
        command.outcome = "ends the armed " + operation_name(*pending_.view);
      }
      break;
    default:
      break;
  }
  pending_ = Pending{};
}

void TraceDecoder::from_device(Clock::time_point at, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) device_byte(at, bytes[i]);
}

void TraceDecoder::device_byte(Clock::time_point at, std::uint8_t byte) {
  switch (pending_.kind) {
    case Pending::Kind::none:
      stray_byte(at, byte, "no command was waiting for them");
      return;
    case Pending::Kind::reply:
      pending_.bytes.push_back(byte);
      pending_.last_byte = at;
      if (pending_.bytes.size() == pending_.view->command->reply) complete_reply(at);
      return;
    case Pending::Kind::answer:
      answer_byte(at, byte);
      return;
    case Pending::Kind::after_bad_frame: {
      // The device may answer a frame it could not take with a status.
      pending_.bytes.push_back(byte);
      if (pending_.bytes.size() < protocol::write_erase_status_reply) return;
      TraceEvent event = event_at(at, Direction::to_application, EventKind::reply);
      event.name = "answer to the bad frame";
      event.raw = pending_.bytes;
      event.answer_ms = std::chrono::duration<double, std::milli>(at - pending_.sent_at).count();
      if (pending_.bytes[0] == ESC) {
        event.status = pending_.bytes[1];
        event.outcome = status_words(pending_.bytes[1]);
      } else {
        event.problem = "the answer does not begin with ESC";
      }
      pending_ = Pending{};
      emit(std::move(event));
      return;
    }
  }
}

void TraceDecoder::complete_reply(Clock::time_point at) {
  const CommandView& view = *pending_.view;
  const Bytes& b = pending_.bytes;
  TraceEvent event = event_at(at, Direction::to_application, EventKind::reply);
  event.name = std::string(view.name);
  event.raw = b;
  event.answer_ms = std::chrono::duration<double, std::milli>(at - pending_.sent_at).count();
  if (b[0] != ESC) {
    event.problem =
        "the reply does not begin with ESC: the application gets " + TAVEX_TRACE_RESULT_NAME(MSR_REPLY_ERROR);
  } else {
    switch (view.shows) {
      case Shows::link_answer:
        if (b[1] == protocol::link_test_answer) {
          event.outcome = "ok";
        } else {
          event.outcome = "answered " + hex_byte(b[1]);
          event.problem =
              "the link test's answer is not \"y\": the application gets " + TAVEX_TRACE_RESULT_NAME(MSR_REPLY_ERROR);
        }
        break;
      case Shows::status:
        event.status = b[1];
        event.outcome = status_words(b[1]);
        if (b.size() > 2) event.outcome += ", then " + values_text(b.begin() + 2, b.end());
        break;
      case Shows::acknowledged:
        event.status = b[1];
        event.outcome = "ok (" + status_words(b[1]) + ")";
        break;
      case Shows::leading_zeros:
        event.outcome = "leading zeros " + values_text(b.begin() + 1, b.end());
        break;
      case Shows::coercivity:
        event.outcome = "coercivity " + quoted(Bytes{b[1]});
        break;
      case Shows::model:
        event.outcome = "model " + quoted(Bytes{b[1]});
        break;
      case Shows::firmware:
        event.outcome = "firmware " + quoted(Bytes(b.begin() + 1, b.end()));
        break;
      case Shows::nothing:
        break;
    }
  }
  pending_ = Pending{};
  emit(std::move(event));
}

void TraceDecoder::answer_byte(Clock::time_point at, std::uint8_t byte) {
  AnswerParser& parser = *pending_.parser;
  pending_.bytes.push_back(byte);
  pending_.last_byte = at;
  const AnswerParser::State state = parser.feed(byte);
  if (state == AnswerParser::State::more) return;

  const CommandView& view = *pending_.view;
  TraceEvent event = event_at(at, Direction::to_application, EventKind::answer);
  event.name = answer_name(view);
  event.raw = pending_.bytes;
  event.card_ranges = parser.card_ranges();
  event.answer_ms = std::chrono::duration<double, std::milli>(at - pending_.sent_at).count();
  const bool characters = view.later == Later::track_block;
  for (const AnswerParser::Track& track : parser.tracks()) {
    event.tracks.push_back(TrackData{track.number, track.data, characters});
  }
  if (state == AnswerParser::State::done) {
    event.status = parser.status();
    event.outcome = status_words(*parser.status());
  } else {
    event.problem = "the answer breaks the layout at byte " + std::to_string(pending_.bytes.size()) + ": " +
                    parser.problem() + "; the application's poll gets " + TAVEX_TRACE_RESULT_NAME(MSR_REPLY_ERROR);
  }
  const bool broken = state == AnswerParser::State::broken;
  pending_ = Pending{};
  emit(std::move(event));
  // The poll stops reading at the bad byte; what follows is left on the line.
  if (broken) stray_.why = "the rest of a broken answer";
}

void TraceDecoder::reply_timed_out(Clock::time_point at, const std::string& why) {
  const CommandView& view = *pending_.view;
  TraceEvent event = event_at(at, Direction::to_application, EventKind::timeout);
  event.name = pending_.kind == Pending::Kind::answer ? answer_name(view) : std::string(view.name);
  event.raw = pending_.bytes;
  if (pending_.parser) {
    event.card_ranges = pending_.parser->card_ranges();
    for (const AnswerParser::Track& track : pending_.parser->tracks()) {
      event.tracks.push_back(TrackData{track.number, track.data, view.later == Later::track_block});
    }
  }
  std::string got = pending_.bytes.empty()
                        ? std::string("no reply")
                        : std::to_string(pending_.bytes.size()) + " byte" + (pending_.bytes.size() == 1 ? "" : "s");
  if (pending_.kind == Pending::Kind::reply) {
    got += " of " + std::to_string(view.command->reply);
  } else {
    got += ", still waiting for " + pending_.parser->waiting_for();
  }
  event.problem = why + " (" + got + "): the application gets " + TAVEX_TRACE_RESULT_NAME(MSR_LINK_ERROR);
  pending_ = Pending{};
  emit(std::move(event));
}

void TraceDecoder::stray_byte(Clock::time_point at, std::uint8_t byte, const std::string& why) {
  if (stray_.bytes.empty()) {
    stray_.first = at;
    if (stray_.why.empty()) stray_.why = why;
  }
  stray_.bytes.push_back(byte);
  stray_.last = at;
}

void TraceDecoder::flush_stray() {
  if (stray_.bytes.empty()) {
    stray_.why.clear();
    return;
  }
  TraceEvent event = event_at(stray_.first, Direction::to_application, EventKind::unsolicited);
  event.raw = std::move(stray_.bytes);
  // Stray bytes may be a card's answer that nobody was waiting for: masked,
  // unless too short to carry anything but a status.
  if (event.raw.size() > protocol::write_erase_status_reply) event.card_ranges.emplace_back(0, event.raw.size());
  event.problem =
      std::to_string(event.raw.size()) + " byte" + (event.raw.size() == 1 ? "" : "s") + " from the device that " +
      (stray_.why == "no command was waiting for them" ? std::string("no command asked for") : "are " + stray_.why);
  stray_ = Stray{};
  emit(std::move(event));
}

void TraceDecoder::tick(Clock::time_point now) {
  if (host_.holding() && now - last_host_byte_ >= emulator::quiet_period) {
    if (std::optional<emulator::HostFrame> frame = host_.quiet()) on_frame(last_host_byte_, std::move(*frame));
  }
  switch (pending_.kind) {
    case Pending::Kind::reply: {
      const auto limit = pending_.sent_at + receive_limit(pending_.view->command->reply);
      if (pending_.bytes.empty() && now > limit) {
        reply_timed_out(limit, "no reply in the application's time");
      } else if (!pending_.bytes.empty() && (now > limit || now - pending_.last_byte > read_interval)) {
        reply_timed_out(std::min(limit, pending_.last_byte + read_interval), "the reply stopped part way");
      }
      break;
    }
    case Pending::Kind::answer:
      if (pending_.parser->started() && now - pending_.last_byte > read_interval) {
        reply_timed_out(pending_.last_byte + read_interval, "the answer stopped part way");
      }
      break;
    case Pending::Kind::after_bad_frame:
      if (now - pending_.sent_at > receive_limit(protocol::write_erase_status_reply)) {
        Bytes held = std::move(pending_.bytes);
        pending_ = Pending{};
        for (const std::uint8_t byte : held) stray_byte(now, byte, "no command was waiting for them");
      }
      break;
    case Pending::Kind::none:
      break;
  }
  if (!stray_.bytes.empty() && now - stray_.last > read_interval) flush_stray();
}

std::optional<TraceDecoder::Clock::time_point> TraceDecoder::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  const auto consider = [&earliest](Clock::time_point at) {
    if (!earliest || at < *earliest) earliest = at;
  };
  if (host_.holding()) consider(last_host_byte_ + emulator::quiet_period);
  switch (pending_.kind) {
    case Pending::Kind::reply: {
      const auto limit = pending_.sent_at + receive_limit(pending_.view->command->reply);
      consider(pending_.bytes.empty() ? limit : std::min(limit, pending_.last_byte + read_interval));
      break;
    }
    case Pending::Kind::answer:
      if (pending_.parser->started()) consider(pending_.last_byte + read_interval);
      break;
    case Pending::Kind::after_bad_frame:
      consider(pending_.sent_at + receive_limit(protocol::write_erase_status_reply));
      break;
    case Pending::Kind::none:
      break;
  }
  if (!stray_.bytes.empty()) consider(stray_.last + read_interval);
  return earliest;
}

void TraceDecoder::flush(Clock::time_point now) {
  if (std::optional<emulator::HostFrame> frame = host_.quiet()) on_frame(now, std::move(*frame));
  if (pending_.kind == Pending::Kind::reply || (pending_.kind == Pending::Kind::answer && pending_.parser->started())) {
    reply_timed_out(now, "the trace ended before the reply was complete");
  }
  pending_ = Pending{};
  flush_stray();
}

void TraceDecoder::application_gone(Clock::time_point at) {
  if (std::optional<emulator::HostFrame> frame = host_.quiet()) on_frame(at, std::move(*frame));
  if (pending_.kind == Pending::Kind::reply || (pending_.kind == Pending::Kind::answer && pending_.parser->started())) {
    reply_timed_out(at, "the application closed its port before the reply was complete");
  }
  pending_ = Pending{};
  flush_stray();
}

}  // namespace tavex::trace
