// SPDX-License-Identifier: MIT
// A real network serial server for tests and benchmarks: Debian's ser2net,
// started with a configuration of its own in a temporary folder, serving one
// pty (the virtual device's) on two free loopback ports, raw TCP and Telnet
// with RFC 2217. POSIX only. available() is false where ser2net is not
// installed; tests skip then.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "free_loopback_port.h"

extern char** environ;

namespace tavex::test {

class SerialServer {
 public:
  static constexpr const char* program = "/usr/sbin/ser2net";
  static bool available() { return access(program, X_OK) == 0; }

  // Serves pty at 9600 8N1 (rfc2217:// clients set their own rate).
  // chardelay: ser2net's default, which holds what comes from the device for
  // a few byte times to send it in fewer packets; false sends at once.
  explicit SerialServer(const std::string& pty, bool chardelay = true)
      : raw_port_(free_loopback_port()), telnet_port_(free_loopback_port()), chardelay_(chardelay) {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("tavex-ser2net-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    const std::string config = (folder_ / "ser2net.yaml").string();
    std::ofstream(config) << connection("raw", "tcp", raw_port_, pty)
                          << connection("telnet", "telnet(rfc2217),tcp", telnet_port_, pty);
    const std::string pid_file = (folder_ / "ser2net.pid").string();
    const std::string log = (folder_ / "ser2net.log").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const char* argv[] = {program, "-n", "-d", "-u", "-c", config.c_str(), "-P", pid_file.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, program, &files, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) throw std::runtime_error("ser2net did not start");
    if (!listening(raw_port_) || !listening(telnet_port_)) {
      stop();
      throw std::runtime_error("ser2net did not listen on its ports");
    }
  }
  ~SerialServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  SerialServer(const SerialServer&) = delete;
  SerialServer& operator=(const SerialServer&) = delete;

  std::string raw_url() const { return "tcp://127.0.0.1:" + std::to_string(raw_port_); }
  std::string rfc2217_url() const { return "rfc2217://127.0.0.1:" + std::to_string(telnet_port_); }

  // Ends the server at once (SIGKILL), as a server that crashes.
  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  // The server's side without the Nagle algorithm too, as a serial server
  // for an encoder is best set up: each reply is a few bytes.
  std::string connection(const char* name, const char* accepter, int port, const std::string& pty) {
    return std::string("connection: &") + name + "\n  accepter: " + accepter + "(nodelay=true),127.0.0.1," +
           std::to_string(port) + "\n  connector: serialdev," + pty +
           ",9600n81,local\n  options:\n    kickolduser: true\n" + (chardelay_ ? "" : "    chardelay: false\n");
  }

  // Waits until something listens on port: a bind of it fails then. No
  // connection is made, which would open the pty in the server.
  static bool listening(int port) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
      ::close(fd);
      if (taken) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  int raw_port_;
  int telnet_port_;
  bool chardelay_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace tavex::test
