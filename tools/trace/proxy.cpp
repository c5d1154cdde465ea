// SPDX-License-Identifier: MIT
//
// Following the application's line settings. Linux tells the master of a pty
// that the application changed its side's settings only in packet mode
// (TIOCPKT), with a TIOCPKT_IOCTL notice, and only while the terminal has
// EXTPROC set. The application's port starts with EXTPROC on (ports.h), so
// the proxy reads the settings when a notice comes, and at no other time.
// An application that sets its local flags from nothing turns EXTPROC off,
// and its next changes bring no notice: from then on the proxy reads the
// settings (one TCGETS; TCGETS2 too for a rate that is not standard) before
// it forwards each chunk of the application's bytes, so that a command still
// reaches the device at the rate the application chose for it; a change
// with no bytes after it then waits for the next bytes. A pty carries the
// rate and the stop bits; Linux keeps its data bits at 8 and its parity off
// whatever the application asks, so those can only be followed where they
// show.
//
// The loop wakes only for bytes, a notice, an open or close of the
// application's port, a stop, or when the decoder's next time-out or the
// next look for a device that went away is due: one poll, one read and one
// write carry a chunk from one side to the other, as in a plain relay. A
// notice costs a read of its own (the pty sends one too when the application
// discards its unread input, as the library does before each command), and
// is read with the bytes that follow it, in the same turn.
#include "proxy.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace tavex::trace {

namespace {

using std::chrono::milliseconds;

// How long a write waits for a side that does not take bytes.
constexpr milliseconds write_limit{1000};

constexpr std::size_t chunk_bytes = 4096;

std::string errno_text() { return std::strerror(errno); }

bool hung_up(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace

TraceProxy::TraceProxy(ProxyOptions options, TraceDecoder::Sink sink)
    : options_(std::move(options)), decoder_(Clock::now(), std::move(sink)) {
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw PortError("cannot create a pipe: " + errno_text());
  device_ = std::make_unique<DevicePort>(options_.device_path, options_.initial);
  device_settings_ = options_.initial;
  open_application_port();
  decoder_.note(Clock::now(), EventKind::started,
                "tracing " + options_.device_path + " (" + describe(device_settings_) + ") for the application on " +
                    options_.link_path + " (-> " + application_path() + ")");
}

TraceProxy::~TraceProxy() {
  application_.reset();
  device_.reset();
  for (const int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void TraceProxy::open_application_port() {
  application_ = std::make_unique<ApplicationPort>(options_.link_path, options_.initial);
  application_settings_ = options_.initial;
  settings_noticed_ = true;
  const std::lock_guard<std::mutex> lock(path_mutex_);
  application_path_ = application_->slave_path();
}

std::string TraceProxy::application_path() const {
  const std::lock_guard<std::mutex> lock(path_mutex_);
  return application_path_;
}

void TraceProxy::stop() noexcept {
  const char byte = 1;
  (void)!::write(stop_pipe_[1], &byte, 1);
}

void TraceProxy::run() {
  while (serve_once()) {
  }
  const auto now = Clock::now();
  decoder_.flush(now);
  decoder_.note(now, EventKind::stopped, "trace ended");
}

int TraceProxy::poll_timeout(Clock::time_point now) const {
  std::optional<Clock::time_point> wake = decoder_.next_deadline();
  if (!device_ && (!wake || next_reopen_ < *wake)) wake = next_reopen_;
  if (!wake) return -1;
  if (*wake <= now) return 0;
  // Rounded up, and a millisecond more: the decoder's limits are passed only
  // once the time is beyond them.
  return static_cast<int>(std::chrono::ceil<milliseconds>(*wake - now).count()) + 1;
}

bool TraceProxy::serve_once() {
  std::array<pollfd, 4> fds{};
  std::size_t count = 0;
  fds[count++] = {stop_pipe_[0], POLLIN, 0};
  pollfd* device = nullptr;
  if (device_) {
    device = &fds[count++];
    *device = {device_->fd(), POLLIN, 0};
  }
  pollfd* application = nullptr;
  pollfd* opens = nullptr;
  if (application_) {
    application = &fds[count++];
    *application = {application_->master(), POLLIN, 0};
    opens = &fds[count++];
    *opens = {application_->events_fd(), POLLIN, 0};
  }

  const int ready = ::poll(fds.data(), count, poll_timeout(Clock::now()));
  if (ready < 0 && errno != EINTR) throw PortError("poll failed: " + errno_text());
  if (ready > 0 && fds[0].revents != 0) return false;
  const auto now = Clock::now();
  // Time-outs first: what ran out before this turn's events happened first.
  decoder_.tick(now);

  if (application_) {
    // An open comes before the bytes written after it, a close after them.
    const bool was_open = application_->application_open();
    const ApplicationPort::Changes changes =
        (opens->revents & POLLIN) != 0 ? application_->take_open_changes() : ApplicationPort::Changes{};
    if (changes.opened && !was_open) decoder_.note(now, EventKind::port, "the application opened its port");
    if ((application->revents & POLLIN) != 0) on_application_readable(now);
    if (application_ && changes.closed) application_closed(now);
  }
  if (device != nullptr && device_ && device->revents != 0) {
    if ((device->revents & POLLIN) != 0) {
      on_device_readable(now);
    } else if (hung_up(device->revents)) {
      device_gone(now, "the line hung up");
    }
  }
  if (!device_) try_reopen_device(now);
  decoder_.tick(Clock::now());
  return true;
}

void TraceProxy::on_application_readable(Clock::time_point now) {
  std::array<std::uint8_t, chunk_bytes> buffer;
  const ApplicationPort::Input input = application_->read(buffer.data(), buffer.size());
  if (input.settings_notice && device_) follow_line_settings(now);
  if (input.count == 0) return;
  if (device_) {
    if (!settings_noticed_) follow_line_settings(now);
    if (!write_all(device_->fd(), buffer.data(), input.count)) {
      decoder_.from_application(now, buffer.data(), input.count);
      device_gone(now, "a write to it failed (" + errno_text() + ")");
      return;
    }
  }
  decoder_.from_application(now, buffer.data(), input.count);
}

void TraceProxy::application_closed(Clock::time_point now) {
  decoder_.application_gone(now);
  // Reopened already within this turn: its new exclusive use stays.
  if (!application_->application_open()) application_->released();
  decoder_.note(now, EventKind::port, "the application closed its port");
  if (application_->application_open()) decoder_.note(now, EventKind::port, "the application opened its port");
}

void TraceProxy::on_device_readable(Clock::time_point now) {
  std::array<std::uint8_t, chunk_bytes> buffer;
  const ssize_t got = ::read(device_->fd(), buffer.data(), buffer.size());
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    device_gone(now, got == 0 ? "the line hung up" : "a read from it failed (" + errno_text() + ")");
    return;
  }
  const auto count = static_cast<std::size_t>(got);
  if (!application_ || !application_->application_open()) {
    decoder_.note(now, EventKind::unsolicited,
                  std::to_string(count) + " bytes from the device while the application's port was closed",
                  "not delivered: nobody had the port open", Bytes(buffer.begin(), buffer.begin() + got));
    return;
  }
  if (!write_all(application_->master(), buffer.data(), count)) {
    decoder_.note(now, EventKind::port, "the application does not read its port",
                  "bytes from the device could not be delivered within " + std::to_string(write_limit.count()) + " ms");
  }
  decoder_.from_device(now, buffer.data(), count);
}

void TraceProxy::follow_line_settings(Clock::time_point now) {
  const std::optional<TerminalSettings> read = read_terminal_settings(application_->master());
  if (!read) return;
  settings_noticed_ = read->external_processing;
  const LineSettings& wanted = read->line;
  if (wanted == application_settings_) return;
  application_settings_ = wanted;
  if (wanted.baud == 0) {
    decoder_.note(now, EventKind::line,
                  "the application set the rate 0 (hang up); the device stays at " + describe(device_settings_));
    return;
  }
  const std::string refused = options_.apply_settings(device_->fd(), wanted);
  if (refused.empty()) {
    device_settings_ = wanted;
    decoder_.note(now, EventKind::line, "the application set " + describe(wanted) + ": applied to the device");
    return;
  }
  if (const std::optional<LineSettings> now_set = read_line_settings(device_->fd())) device_settings_ = *now_set;
  decoder_.note(now, EventKind::line, "the application set " + describe(wanted),
                "the device's driver refused it: " + refused + "; the device is at " + describe(device_settings_));
}

void TraceProxy::device_gone(Clock::time_point now, const std::string& why) {
  decoder_.application_gone(now);
  device_.reset();
  // Closing the master hangs up the application, as the device itself going
  // away would; the link goes too, and comes back with the device.
  application_.reset();
  {
    const std::lock_guard<std::mutex> lock(path_mutex_);
    application_path_.clear();
  }
  decoder_.note(now, EventKind::device, "the device is gone: " + why,
                "the application's port is hung up until the device is back");
  next_reopen_ = now + options_.reopen_interval;
}

void TraceProxy::try_reopen_device(Clock::time_point now) {
  if (now < next_reopen_) return;
  next_reopen_ = now + options_.reopen_interval;
  try {
    device_ = std::make_unique<DevicePort>(options_.device_path, options_.initial);
  } catch (const PortError&) {
    return;  // not back yet
  }
  device_settings_ = options_.initial;
  try {
    open_application_port();
  } catch (const PortError& error) {
    decoder_.note(now, EventKind::device, "the device is back",
                  std::string("no port for the application: ") + error.what());
    return;
  }
  decoder_.note(now, EventKind::device,
                "the device is back (" + describe(device_settings_) + "); the application's port is " +
                    options_.link_path + " (-> " + application_path() + ") again");
}

bool TraceProxy::write_all(int fd, const std::uint8_t* bytes, std::size_t count) {
  const auto until = Clock::now() + write_limit;
  while (count > 0) {
    const ssize_t put = ::write(fd, bytes, count);
    if (put > 0) {
      bytes += put;
      count -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd out{fd, POLLOUT, 0};
    ::poll(&out, 1, static_cast<int>(left.count()));
  }
  return true;
}

}  // namespace tavex::trace
