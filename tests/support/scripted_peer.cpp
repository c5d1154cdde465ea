// SPDX-License-Identifier: MIT
#include "scripted_peer.h"
#include "time_scale.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tavex::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ScriptedPeer::ScriptedPeer() {
  try {
    pty_.emplace(common::PtyPair::Master::blocking);
    path_ = pty_->slave_path();
  } catch (const std::runtime_error&) {
    // No pty here: available() says so and the tests skip.
  }
}

ScriptedPeer::~ScriptedPeer() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

ScriptedPeer& ScriptedPeer::expect(Bytes frame, ms within) {
  steps_.push_back({Step::Kind::expect, std::move(frame), within});
  return *this;
}

ScriptedPeer& ScriptedPeer::send(Bytes bytes) {
  steps_.push_back({Step::Kind::send, std::move(bytes), ms(0)});
  return *this;
}

ScriptedPeer& ScriptedPeer::send_slowly(Bytes bytes, ms gap) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      wait(gap);
    }
    send(Bytes{bytes[i]});
  }
  return *this;
}

ScriptedPeer& ScriptedPeer::wait(ms duration) {
  steps_.push_back({Step::Kind::wait, {}, duration});
  return *this;
}

ScriptedPeer& ScriptedPeer::hang_up() {
  steps_.push_back({Step::Kind::hang_up, {}, ms(0)});
  return *this;
}

void ScriptedPeer::start() {
  thread_ = std::thread([this] { run(); });
}

void ScriptedPeer::send_now(const Bytes& bytes) {
  if (::write(master(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fail("could not write stale bytes " + hex(bytes));
    return;
  }
  // The pty hands bytes to the other side asynchronously; wait until they are
  // readable there so that they count as already waiting.
  const auto until = Clock::now() + scaled(ms(2000));
  int waiting = 0;
  while (Clock::now() < until && ioctl(pty_->slave(), FIONREAD, &waiting) == 0 &&
         waiting < static_cast<int>(bytes.size())) {
    std::this_thread::sleep_for(ms(1));
  }
}

void ScriptedPeer::fail(const std::string& message) {
  std::lock_guard lock(mutex_);
  faults_ += message + "\n";
}

Bytes ScriptedPeer::read_for(std::size_t count, ms within) {
  Bytes got;
  const auto until = Clock::now() + within;
  while (got.size() < count) {
    const auto left = std::chrono::ceil<ms>(until - Clock::now());
    if (left <= ms(0)) {
      break;
    }
    pollfd p{master(), POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc <= 0) {
      break;
    }
    std::uint8_t buffer[512];
    const std::size_t want = std::min(sizeof buffer, count - got.size());
    const ssize_t n = ::read(master(), buffer, want);
    if (n <= 0) {
      break;
    }
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

bool ScriptedPeer::run_expect(const Step& step) {
  const Bytes got = read_for(step.bytes.size(), scaled(step.duration));
  if (got == step.bytes) {
    return true;
  }
  fail("step " + std::to_string(steps_done_ + 1) + ": expected from host " + hex(step.bytes) + "\n" +
       "                  got from host " + hex(got));
  return false;
}

void ScriptedPeer::run() {
  for (const Step& step : steps_) {
    switch (step.kind) {
      case Step::Kind::expect:
        if (!run_expect(step)) {
          return;
        }
        break;
      case Step::Kind::send:
        if (::write(master(), step.bytes.data(), step.bytes.size()) != static_cast<ssize_t>(step.bytes.size())) {
          fail("step " + std::to_string(steps_done_ + 1) + ": could not send " + hex(step.bytes));
          return;
        }
        break;
      case Step::Kind::wait:
        std::this_thread::sleep_for(step.duration);
        break;
      case Step::Kind::hang_up:
        pty_->hang_up();
        break;
    }
    ++steps_done_;
  }
}

std::string ScriptedPeer::finish() {
  if (thread_.joinable()) {
    thread_.join();
  }
  if (steps_done_ < steps_.size()) {
    fail("script stopped after " + std::to_string(steps_done_) + " of " + std::to_string(steps_.size()) + " steps");
  }
  if (master() >= 0) {
    const Bytes stray = read_for(4096, ms(20));
    if (!stray.empty()) {
      fail("stray bytes from host: " + hex(stray));
    }
  }
  std::lock_guard lock(mutex_);
  return faults_;
}

}  // namespace tavex::test
