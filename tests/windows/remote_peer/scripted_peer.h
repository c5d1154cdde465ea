// SPDX-License-Identifier: MIT
// The scripted peer of the library's tests, for tests that run under Wine: the
// same interface as the pty peer of tests/support, so that the same test
// sources build for both. The device is played by tavex-wine-peer, a native
// program that holds the pty; this class sends it the script over TCP
// (peer_protocol.h). path() is the COM port that the Wine prefix maps to that
// pty. One peer at a time: the native program serves one connection at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "hex_dump.h"

namespace tavex::test {

// The COM port of the peer's pty in the Wine prefix (see wine-run), and a
// second name for the same pty above COM9, which Windows opens only in the
// \\.\ form.
inline constexpr char peer_port[] = "COM5";
inline constexpr char peer_port_above_com9[] = "\\\\.\\COM12";

class ScriptedPeer {
 public:
  using ms = std::chrono::milliseconds;

  // Connects to the native peer (its TCP port in TAVEX_WINE_PEER_PORT) and
  // opens a new pty there. available() is false only when the native peer has
  // no pty to offer, as on a Linux machine without ptys; any other problem
  // (no native peer, a broken connection) fails the running test at once.
  // problem() says what went wrong.
  ScriptedPeer();
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool available() const { return available_; }
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

  ScriptedPeer& expect(Bytes frame, ms within = ms(3000));
  ScriptedPeer& send(Bytes bytes);
  ScriptedPeer& send_slowly(Bytes bytes, ms gap);
  ScriptedPeer& wait(ms duration);
  ScriptedPeer& hang_up();

  // Stops the host's output: flow control goes on at once on the host's side
  // of the pty, and a step sends XOFF. A write of the host then stalls until
  // its time-out. Call it after the port was opened: opening sets the line.
  ScriptedPeer& pause_host_output();
  // Turns on XON/XOFF flow control on the line (stty ixon ixoff) before the
  // host opens it: the host must set its line up raw all the same.
  ScriptedPeer& set_software_flow_control();

  void start();
  void send_now(const Bytes& bytes);
  std::string finish();

 private:
  void connect_to_native_peer();
  // Sends one request and returns the answer line; failures are kept as faults.
  std::string request(const std::string& line);
  void fail(const std::string& message);
  bool receive_line(std::string& line);

  std::uintptr_t socket_;
  bool available_ = false;
  bool finished_ = false;
  std::string path_ = peer_port;
  std::string problem_;
  std::string faults_;
  std::string received_;  // bytes after the last answer line read
};

}  // namespace tavex::test
