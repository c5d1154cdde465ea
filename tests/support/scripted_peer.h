// SPDX-License-Identifier: MIT
// A device played from a script on the master side of a pseudo-terminal. The
// library opens path(); the peer's thread runs the steps in order: expect the
// host's next bytes, send bytes (at once or one at a time), wait, hang up.
// finish() joins the thread and reports every mismatch, unused step and stray
// byte, with both sides shown as hex.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hex_dump.h"
#include "pty_pair.h"

namespace tavex::test {

class ScriptedPeer {
 public:
  using ms = std::chrono::milliseconds;

  // Opens a pty pair; check available() before use (some sandboxes have none).
  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool available() const { return pty_.has_value(); }
  const std::string& path() const { return path_; }

  // Script steps, added before start().
  ScriptedPeer& expect(Bytes frame, ms within = ms(3000));
  ScriptedPeer& send(Bytes bytes);
  ScriptedPeer& send_slowly(Bytes bytes, ms gap);
  ScriptedPeer& wait(ms duration);
  ScriptedPeer& hang_up();  // closes the master side: the line is gone

  // Runs the script on the peer's thread.
  void start();

  // Writes bytes now, from the calling thread, and waits until they are in the
  // host's input queue: stale input that a command must discard.
  void send_now(const Bytes& bytes);

  // Joins the thread; empty when the script ran to its end and the host sent
  // nothing more, otherwise a description of each fault.
  std::string finish();

 private:
  struct Step {
    enum class Kind { expect, send, wait, hang_up } kind;
    Bytes bytes;
    ms duration;
  };

  void run();
  bool run_expect(const Step& step);
  void fail(const std::string& message);
  Bytes read_for(std::size_t count, ms within);

  int master() const noexcept { return pty_->master(); }

  std::optional<common::PtyPair> pty_;  // its slave side stays open while the host has it closed
  std::string path_;
  std::vector<Step> steps_;
  std::size_t steps_done_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string faults_;
};

}  // namespace tavex::test
