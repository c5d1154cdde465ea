// SPDX-License-Identifier: MIT
#include "scripted_peer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "peer_protocol.h"

namespace tavex::test {

namespace {

namespace protocol = peer_protocol;

// Long enough for a script's own waits: "finish" answers once the script ended.
constexpr DWORD answer_timeout_ms = 20000;

SOCKET socket_of(std::uintptr_t value) { return static_cast<SOCKET>(value); }

bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string word_after_ok(const std::string& answer) { return answer.size() > 3 ? answer.substr(3) : ""; }

}  // namespace

ScriptedPeer::ScriptedPeer() : socket_(static_cast<std::uintptr_t>(INVALID_SOCKET)) {
  connect_to_native_peer();
  if (!problem_.empty() && available_) {
    // The test environment is broken: that fails the test, unlike a machine
    // without ptys, where the Linux tests skip.
    ADD_FAILURE() << problem_;
    fail(problem_);
  }
}

void ScriptedPeer::connect_to_native_peer() {
  available_ = true;
  const char* port_text = std::getenv("TAVEX_WINE_PEER_PORT");
  if (port_text == nullptr || *port_text == '\0') {
    problem_ = "TAVEX_WINE_PEER_PORT is not set: run the test through cmake/wine-run";
    return;
  }
  if (!winsock_ready()) {
    problem_ = "Winsock did not start";
    return;
  }
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    problem_ = "no socket";
    return;
  }
  socket_ = static_cast<std::uintptr_t>(s);
  const DWORD timeout = answer_timeout_ms;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(port_text)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    problem_ = std::string("cannot reach the native peer on 127.0.0.1:") + port_text;
    return;
  }
  const std::string answer = request("open");
  if (answer == "fail no pseudo-terminal") {
    available_ = false;
    problem_ = "the native peer has no pseudo-terminal";
  } else if (answer != "ok") {
    problem_ = "the native peer did not open a pty: " + answer;
  }
}

ScriptedPeer::~ScriptedPeer() {
  if (socket_of(socket_) != INVALID_SOCKET) {
    ::closesocket(socket_of(socket_));
  }
}

void ScriptedPeer::fail(const std::string& message) { faults_ += message + "\n"; }

bool ScriptedPeer::receive_line(std::string& line) {
  for (;;) {
    const std::size_t end = received_.find('\n');
    if (end != std::string::npos) {
      line = received_.substr(0, end);
      received_.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    const int n = ::recv(socket_of(socket_), buffer, sizeof buffer, 0);
    if (n <= 0) {
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string ScriptedPeer::request(const std::string& line) {
  if (socket_of(socket_) == INVALID_SOCKET) {
    return "fail not connected";
  }
  const std::string text = line + "\n";
  if (::send(socket_of(socket_), text.data(), static_cast<int>(text.size()), 0) != static_cast<int>(text.size())) {
    fail("native peer: cannot send \"" + line + "\"");
    return "fail";
  }
  std::string answer;
  if (!receive_line(answer)) {
    fail("native peer: no answer to \"" + line + "\"");
    return "fail";
  }
  if (answer.rfind("ok", 0) != 0) {
    fail("native peer: \"" + line + "\": " + answer);
  }
  return answer;
}

ScriptedPeer& ScriptedPeer::expect(Bytes frame, ms within) {
  request("expect " + protocol::to_hex(frame) + " " + std::to_string(within.count()));
  return *this;
}

ScriptedPeer& ScriptedPeer::send(Bytes bytes) {
  request("send " + protocol::to_hex(bytes));
  return *this;
}

ScriptedPeer& ScriptedPeer::send_slowly(Bytes bytes, ms gap) {
  request("send_slowly " + protocol::to_hex(bytes) + " " + std::to_string(gap.count()));
  return *this;
}

ScriptedPeer& ScriptedPeer::wait(ms duration) {
  request("wait " + std::to_string(duration.count()));
  return *this;
}

ScriptedPeer& ScriptedPeer::hang_up() {
  request("hang_up");
  return *this;
}

ScriptedPeer& ScriptedPeer::set_software_flow_control() {
  request("set_software_flow_control");
  return *this;
}

ScriptedPeer& ScriptedPeer::pause_host_output() {
  request("pause_host_output");
  return *this;
}

void ScriptedPeer::start() { request("start"); }

void ScriptedPeer::send_now(const Bytes& bytes) { request("send_now " + protocol::to_hex(bytes)); }

std::string ScriptedPeer::finish() {
  if (!problem_.empty() || finished_) {
    return faults_;
  }
  finished_ = true;
  const std::string answer = request("finish");
  if (answer.rfind("ok ", 0) == 0) {
    const auto length = static_cast<std::size_t>(std::strtoul(word_after_ok(answer).c_str(), nullptr, 10));
    while (received_.size() < length) {
      char buffer[4096];
      const int n = ::recv(socket_of(socket_), buffer, sizeof buffer, 0);
      if (n <= 0) {
        fail("native peer: fault text cut short");
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    faults_ += received_.substr(0, length);
    received_.erase(0, std::min(length, received_.size()));
  }
  return faults_;
}

}  // namespace tavex::test
