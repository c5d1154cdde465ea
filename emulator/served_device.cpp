// SPDX-License-Identifier: MIT
// The device's thread: it sleeps in its link's wait until a byte comes, a byte
// is due to go out, the line has been quiet long enough to end a frame, or the
// card is due to be swiped. Bytes are handed on at their wire times when
// pacing is on, in both directions.
#include "served_device.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "device_core.h"
#include "frame_parser.h"
#include "trace.h"

namespace tavex::emulator {

namespace {

using Clock = ByteLink::Clock;
using TimePoint = Clock::time_point;

// Bits on the wire per byte: a start bit, 8 data bits, a stop bit.
constexpr unsigned bits_per_byte = 10;

// The most bytes held between the link and their wire times (only pacing
// holds any): about what a pty's queue holds. A host that sends faster than
// the paced line takes them is held back in the link, as a real line's flow
// would hold it, instead of filling the device's memory.
constexpr std::size_t incoming_limit = 4096;
// How long the loop sleeps at most while that much is held: stop() and
// swipe() are seen within it, even at the slowest paced rates.
constexpr std::chrono::milliseconds held_input_nap{10};

Identity identity_of(const Options& options) {
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  if (!printable(options.model)) {
    throw std::runtime_error("the model must be one printable character");
  }
  if (options.firmware.size() > 8) {
    throw std::runtime_error("the firmware text \"" + options.firmware + "\" is longer than 8 characters");
  }
  for (const char c : options.firmware) {
    if (!printable(c)) {
      throw std::runtime_error("the firmware text must hold printable characters only");
    }
  }
  Identity identity{options.model, options.firmware};
  identity.firmware.resize(8, ' ');
  return identity;
}

}  // namespace

struct ServedDevice::Loop {
  Loop(Options given, ByteLink& served);
  ~Loop() { stop(); }

  void run() noexcept;
  void stop() noexcept;

  // Steps of the loop, on the device's thread only.
  void deliver_input(TimePoint now);
  void end_quiet_frame(TimePoint now);
  void swipe_if_due(TimePoint now);
  bool card_from_file();
  bool flush_output(TimePoint now);  // false once the line is dropped
  void wait(TimePoint now);
  void read_input(TimePoint now);
  void handle_frame(const HostFrame& frame, TimePoint now);
  void send(const Bytes& reply, const Answering& answering, TimePoint now);
  void trace(const std::string& line);

  Options options;
  ByteLink& link;
  Clock::duration byte_time{};  // zero when not paced
  Clock::duration quiet{};

  mutable std::mutex mutex;
  std::condition_variable armed_changed;
  DeviceCore core;                           // guarded by mutex
  std::optional<TimePoint> swipe_requested;  // until when; guarded by mutex
  std::atomic<bool> stopping{false};
  std::atomic<bool> serving{true};
  std::atomic<Fault> fault{Fault::none};
  std::thread thread;

  // The thread's own.
  struct Timed {
    std::uint8_t byte;
    TimePoint due;
  };
  FrameParser parser;
  std::deque<Timed> incoming;  // read from the link, not yet at their wire time
  TimePoint last_input_due{};
  TimePoint last_delivered{};
  std::deque<Timed> outgoing;   // to send at their due times
  bool output_blocked = false;  // the host's queue is full
  bool hang_up_after_output = false;
  std::optional<TimePoint> swipe_at;
  std::ostream* trace_out = nullptr;
};

ServedDevice::Loop::Loop(Options given, ByteLink& served)
    : options(std::move(given)),
      link(served),
      core(identity_of(options), options.card_file.empty() ? Card{} : load_card_file(options.card_file),
           [this](const Card& card) -> std::string {
             if (options.card_file.empty()) {
               return {};
             }
             try {
               save_card_file(options.card_file, card);
               return {};
             } catch (const std::exception& e) {
               return e.what();
             }
           }) {
  if (options.pace_baud > 0) {
    byte_time = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bits_per_byte) / static_cast<double>(options.pace_baud)));
  }
  quiet = std::max<Clock::duration>(quiet_period, 3 * byte_time);
  fault = options.fault;
  if (options.trace) {
    trace_out = options.trace_stream != nullptr ? options.trace_stream : &std::cerr;
  }
  thread = std::thread([this] { run(); });
}

void ServedDevice::Loop::stop() noexcept {
  if (!stopping.exchange(true)) {
    link.wake();
    if (thread.joinable()) {
      thread.join();
    }
    link.hang_up();
    serving = false;
  }
}

void ServedDevice::Loop::trace(const std::string& line) {
  if (trace_out != nullptr) {
    // One insertion per line, so that lines from other threads of the host
    // program on the same stream do not cut into it.
    *trace_out << (line + "\n") << std::flush;
  }
}

void ServedDevice::Loop::run() noexcept {
  try {
    while (!stopping) {
      const TimePoint now = Clock::now();
      // Input first: a host's new command must be seen before any more of an
      // old answer goes out, which the host's send has just discarded.
      read_input(now);
      deliver_input(now);
      end_quiet_frame(now);
      swipe_if_due(now);
      if (!flush_output(now)) {
        return;
      }
      wait(now);
    }
  } catch (const std::exception& e) {
    // Out of memory or a broken trace stream: the device goes silent rather
    // than taking the host's process down.
    std::cerr << "tavex-msr-emulator: the device stopped: " << e.what() << std::endl;
    link.hang_up();
    serving = false;
  }
}

void ServedDevice::Loop::deliver_input(TimePoint now) {
  while (!incoming.empty() && incoming.front().due <= now) {
    const Timed next = incoming.front();
    incoming.pop_front();
    last_delivered = next.due;
    if (next.byte == ESC && !parser.in_frame()) {
      // A new command: it ends the armed operation and whatever of the last
      // answer has not gone out yet, which the host no longer reads.
      std::lock_guard lock(mutex);
      core.cancel();
      swipe_at.reset();
      outgoing.clear();
      output_blocked = false;
    }
    if (const std::optional<HostFrame> frame = parser.feed(next.byte)) {
      handle_frame(*frame, now);
    }
  }
}

void ServedDevice::Loop::end_quiet_frame(TimePoint now) {
  if (incoming.empty() && parser.holding() && now >= last_delivered + quiet) {
    if (const std::optional<HostFrame> frame = parser.quiet()) {
      handle_frame(*frame, now);
    }
  }
}

void ServedDevice::Loop::handle_frame(const HostFrame& frame, TimePoint now) {
  trace(host_line(frame));
  Bytes reply;
  {
    std::lock_guard lock(mutex);
    reply = core.on_frame(frame);
    // Noise changes nothing; a frame ends the old operation and may arm a new one.
    if (frame.kind != HostFrame::Kind::noise) {
      swipe_at.reset();
      if (core.armed() && options.swipe_after) {
        swipe_at = now + *options.swipe_after;
      }
    }
  }
  armed_changed.notify_all();
  if (!reply.empty()) {
    send(reply, &frame, now);
  }
}

void ServedDevice::Loop::swipe_if_due(TimePoint now) {
  Bytes answer;
  Armed operation = Armed::nothing;
  std::string keep_error;
  bool replaced = false;
  {
    std::lock_guard lock(mutex);
    if (swipe_requested && now > *swipe_requested) {
      swipe_requested.reset();
    }
    if (!core.armed() || !((swipe_at && now >= *swipe_at) || swipe_requested)) {
      return;
    }
    swipe_requested.reset();
    swipe_at.reset();
    operation = core.state().armed;
    replaced = card_from_file();
    answer = core.on_swipe();
    keep_error = core.keep_error();
  }
  armed_changed.notify_all();
  if (replaced) trace("device: the card of " + options.card_file + " put in the slot (the file was replaced)");
  trace("device: card swiped for the " + std::string(operation_name(operation)));
  if (!keep_error.empty()) {
    std::cerr << "tavex-msr-emulator: " << keep_error << std::endl;
    trace("device: the card was not changed: " + keep_error);
  }
  send(answer, operation, now);
}

// A card file replaced from outside since the device last kept it holds the
// card of this swipe: a test hands a card from one virtual device to another
// (an operator carrying it to another encoder) by writing the file. A file
// that is gone or cannot be read leaves the card in the slot as it is.
bool ServedDevice::Loop::card_from_file() {
  std::error_code ignored;
  if (options.card_file.empty() || !std::filesystem::exists(options.card_file, ignored)) return false;
  try {
    Card card = load_card_file(options.card_file);
    if (card == core.state().card) return false;
    core.insert_card(std::move(card));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ServedDevice::Loop::send(const Bytes& reply, const Answering& answering, TimePoint now) {
  const Fault playing = fault.load();
  const ShapedReply shaped = shape_reply(playing, reply, byte_time);
  hang_up_after_output = hang_up_after_output || shaped.hang_up_after;
  trace(device_line(shaped.bytes, reply, answering,
                    playing == Fault::none ? std::string() : "fault " + std::string(fault_name(playing))));
  TimePoint due = outgoing.empty() ? now : std::max(now, outgoing.back().due);
  for (std::size_t i = 0; i < shaped.bytes.size(); ++i) {
    due += i == 0 ? shaped.first_delay : shaped.gap;
    outgoing.push_back({shaped.bytes[i], due});
  }
}

bool ServedDevice::Loop::flush_output(TimePoint now) {
  std::uint8_t chunk[512];
  while (!outgoing.empty() && outgoing.front().due <= now) {
    std::size_t n = 0;
    while (n < outgoing.size() && n < sizeof chunk && outgoing[n].due <= now) {
      chunk[n] = outgoing[n].byte;
      ++n;
    }
    const std::optional<std::size_t> written = link.write(std::span<const std::uint8_t>(chunk, n));
    if (!written) {
      outgoing.clear();  // the line cannot take it
      break;
    }
    if (*written == 0) {
      output_blocked = true;  // the host is not reading; wait for room
      break;
    }
    outgoing.erase(outgoing.begin(), outgoing.begin() + static_cast<std::ptrdiff_t>(*written));
    output_blocked = false;
  }
  if (outgoing.empty() && hang_up_after_output) {
    trace("device: line dropped");
    serving = false;
    link.hang_up();
    return false;
  }
  return true;
}

void ServedDevice::Loop::wait(TimePoint now) {
  std::optional<TimePoint> until;
  const auto consider = [&until](TimePoint t) {
    if (!until || t < *until) {
      until = t;
    }
  };
  if (!incoming.empty()) {
    consider(incoming.front().due);
  } else if (parser.holding()) {
    consider(last_delivered + quiet);
  }
  if (!outgoing.empty() && !output_blocked) {
    consider(outgoing.front().due);
  }
  {
    std::lock_guard lock(mutex);
    if (swipe_at) {
      consider(*swipe_at);
    }
    if (swipe_requested) {
      consider(*swipe_requested + std::chrono::milliseconds(1));
    }
  }
  if (until && *until <= now) {
    return;
  }
  if (incoming.size() >= incoming_limit) {
    // Input waits in the link until some is delivered, at until (set by the
    // bytes held): the link's wait would see it and return at once.
    std::this_thread::sleep_until(std::min(*until, now + held_input_nap));
    return;
  }
  link.wait(until, output_blocked);
}

void ServedDevice::Loop::read_input(TimePoint now) {
  std::uint8_t buffer[4096];
  while (incoming.size() < incoming_limit) {
    const std::size_t room = std::min(sizeof buffer, incoming_limit - incoming.size());
    const std::size_t n = link.read(std::span<std::uint8_t>(buffer, room));
    if (n == 0) {
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      // A byte is all there once its wire time has passed, and not before the
      // byte ahead of it.
      last_input_due = std::max(now, last_input_due) + byte_time;
      incoming.push_back({buffer[i], last_input_due});
    }
  }
}

ServedDevice::ServedDevice(Options options, std::unique_ptr<ByteLink> link)
    : link_(std::move(link)), loop_(std::make_unique<Loop>(std::move(options), *link_)) {}

ServedDevice::~ServedDevice() { stop(); }

void ServedDevice::swipe() {
  {
    std::lock_guard lock(loop_->mutex);
    loop_->swipe_requested = Clock::now() + swipe_grace;
  }
  link_->wake();
}

void ServedDevice::insert_card(const Card& card) {
  std::lock_guard lock(loop_->mutex);
  loop_->core.insert_card(card);
}

bool ServedDevice::wait_until_armed(std::chrono::milliseconds within) {
  std::unique_lock lock(loop_->mutex);
  return loop_->armed_changed.wait_for(lock, within, [this] { return loop_->core.armed(); });
}

DeviceState ServedDevice::state() const {
  std::lock_guard lock(loop_->mutex);
  return loop_->core.state();
}

void ServedDevice::set_fault(Fault fault) noexcept { loop_->fault = fault; }

bool ServedDevice::serving() const noexcept { return loop_->serving; }

void ServedDevice::stop() noexcept { loop_->stop(); }

}  // namespace tavex::emulator
