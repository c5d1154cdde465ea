// SPDX-License-Identifier: MIT
// The device's thread: it sleeps in ppoll() on the pty's master side and a
// wake-up pipe until a byte comes, a byte is due to go out, the line has been
// quiet long enough to end a frame, or the card is due to be swiped. Bytes are
// handed on at their wire times when pacing is on, in both directions.
#include "virtual_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "device_core.h"
#include "frame_parser.h"
#include "pty_pair.h"
#include "trace.h"

namespace tavex::emulator {

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Bits on the wire per byte: a start bit, 8 data bits, a stop bit.
constexpr unsigned bits_per_byte = 10;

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

struct VirtualDevice::Impl {
  explicit Impl(Options given);
  ~Impl() { stop(); }

  void run() noexcept;
  void stop() noexcept;
  void wake() noexcept;

  // Steps of the loop, on the device's thread only.
  void deliver_input(TimePoint now);
  void end_quiet_frame(TimePoint now);
  void swipe_if_due(TimePoint now);
  bool flush_output(TimePoint now);  // false once the line is dropped
  void wait(TimePoint now);
  void read_input(TimePoint now);
  void handle_frame(const HostFrame& frame, TimePoint now);
  void send(const Bytes& reply, const Answering& answering, TimePoint now);
  void trace(const std::string& line);

  Options options;
  Clock::duration byte_time{};  // zero when not paced
  Clock::duration quiet{};
  common::PtyPair pty;
  int wake_read = -1;
  int wake_write = -1;

  mutable std::mutex mutex;
  std::condition_variable armed_changed;
  DeviceCore core;                            // guarded by mutex
  std::optional<TimePoint> swipe_requested;   // until when; guarded by mutex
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
  std::deque<Timed> incoming;   // read from the master, not yet at their wire time
  TimePoint last_input_due{};
  TimePoint last_delivered{};
  std::deque<Timed> outgoing;   // to send at their due times
  bool output_blocked = false;  // the slave's input queue is full
  bool hang_up_after_output = false;
  std::optional<TimePoint> swipe_at;
  std::ostream* trace_out = nullptr;
};

VirtualDevice::Impl::Impl(Options given)
    : options(std::move(given)),
      core(identity_of(options),
           options.card_file.empty() ? Card{} : load_card_file(options.card_file),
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
    byte_time = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bits_per_byte) / static_cast<double>(options.pace_baud)));
  }
  quiet = std::max<Clock::duration>(quiet_period, 3 * byte_time);
  fault = options.fault;
  if (options.trace) {
    trace_out = options.trace_stream != nullptr ? options.trace_stream : &std::cerr;
  }
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make the wake-up pipe: ") + std::strerror(errno));
  }
  wake_read = pipe_ends[0];
  wake_write = pipe_ends[1];
  thread = std::thread([this] { run(); });
}

void VirtualDevice::Impl::stop() noexcept {
  if (!stopping.exchange(true)) {
    wake();
    if (thread.joinable()) {
      thread.join();
    }
    pty.hang_up();
    serving = false;
    ::close(wake_read);
    ::close(wake_write);
  }
}

void VirtualDevice::Impl::wake() noexcept {
  const std::uint8_t byte = 1;
  (void)!::write(wake_write, &byte, 1);
}

void VirtualDevice::Impl::trace(const std::string& line) {
  if (trace_out != nullptr) {
    // One insertion per line, so that lines from other threads of the host
    // program on the same stream do not cut into it.
    *trace_out << (line + "\n") << std::flush;
  }
}

void VirtualDevice::Impl::run() noexcept {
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
    pty.hang_up();
    serving = false;
  }
}

void VirtualDevice::Impl::deliver_input(TimePoint now) {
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

void VirtualDevice::Impl::end_quiet_frame(TimePoint now) {
  if (incoming.empty() && parser.holding() && now >= last_delivered + quiet) {
    if (const std::optional<HostFrame> frame = parser.quiet()) {
      handle_frame(*frame, now);
    }
  }
}

void VirtualDevice::Impl::handle_frame(const HostFrame& frame, TimePoint now) {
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

void VirtualDevice::Impl::swipe_if_due(TimePoint now) {
  Bytes answer;
  Armed operation = Armed::nothing;
  std::string keep_error;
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
    answer = core.on_swipe();
    keep_error = core.keep_error();
  }
  armed_changed.notify_all();
  trace("device: card swiped for the " + std::string(operation_name(operation)));
  if (!keep_error.empty()) {
    std::cerr << "tavex-msr-emulator: " << keep_error << std::endl;
    trace("device: the card was not changed: " + keep_error);
  }
  send(answer, operation, now);
}

void VirtualDevice::Impl::send(const Bytes& reply, const Answering& answering, TimePoint now) {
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

bool VirtualDevice::Impl::flush_output(TimePoint now) {
  std::uint8_t chunk[512];
  while (!outgoing.empty() && outgoing.front().due <= now) {
    std::size_t n = 0;
    while (n < outgoing.size() && n < sizeof chunk && outgoing[n].due <= now) {
      chunk[n] = outgoing[n].byte;
      ++n;
    }
    const ssize_t written = ::write(pty.master(), chunk, n);
    if (written > 0) {
      outgoing.erase(outgoing.begin(), outgoing.begin() + written);
      output_blocked = false;
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      output_blocked = true;  // the host is not reading; wait for room
      break;
    }
    outgoing.clear();  // the line cannot take it
    break;
  }
  if (outgoing.empty() && hang_up_after_output) {
    trace("device: line dropped");
    serving = false;
    pty.hang_up();
    return false;
  }
  return true;
}

void VirtualDevice::Impl::wait(TimePoint now) {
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
  pollfd fds[2] = {{pty.master(), POLLIN, 0}, {wake_read, POLLIN, 0}};
  if (output_blocked) {
    fds[0].events |= POLLOUT;
  }
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (until) {
    const auto left = std::max<Clock::duration>(Clock::duration::zero(), *until - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout_ptr = &timeout;
  }
  const int ready = ::ppoll(fds, 2, timeout_ptr, nullptr);
  if (ready <= 0) {
    return;
  }
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint8_t drain[64];
    while (::read(wake_read, drain, sizeof drain) > 0) {
    }
  }
  if ((fds[0].revents & POLLIN) != 0) {
    read_input(Clock::now());
  } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
    // Only while no slave descriptor is open, which the device's own prevents;
    // a pause keeps the loop from spinning should it happen all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void VirtualDevice::Impl::read_input(TimePoint now) {
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      // A byte is all there once its wire time has passed, and not before the
      // byte ahead of it.
      last_input_due = std::max(now, last_input_due) + byte_time;
      incoming.push_back({buffer[i], last_input_due});
    }
  }
}

VirtualDevice::VirtualDevice(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualDevice::~VirtualDevice() = default;

const std::string& VirtualDevice::port_path() const noexcept { return impl_->pty.slave_path(); }

void VirtualDevice::swipe() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->swipe_requested = Clock::now() + swipe_grace;
  }
  impl_->wake();
}

void VirtualDevice::insert_card(const Card& card) {
  std::lock_guard lock(impl_->mutex);
  impl_->core.insert_card(card);
}

bool VirtualDevice::wait_until_armed(std::chrono::milliseconds within) {
  std::unique_lock lock(impl_->mutex);
  return impl_->armed_changed.wait_for(lock, within, [this] { return impl_->core.armed(); });
}

DeviceState VirtualDevice::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.state();
}

void VirtualDevice::set_fault(Fault fault) noexcept { impl_->fault = fault; }

bool VirtualDevice::serving() const noexcept { return impl_->serving; }

void VirtualDevice::stop() noexcept { impl_->stop(); }

}  // namespace tavex::emulator
