// SPDX-License-Identifier: MIT
// tavex-wine-peer: plays the device for tests that run under Wine. A Windows
// program cannot hold a pty's master side, so this native program does: it
// runs the scripted peer of the Linux tests on a pty and takes its script over
// TCP on 127.0.0.1 (peer_protocol.h). Each "open" makes a new pty and points a
// symbolic link at it; the Wine prefix maps a COM port to that link, which Wine
// follows at each open.
//
//   tavex-wine-peer --link PATH --port-file FILE [--idle-exit SECONDS]
//
// The TCP port is written to FILE once the program listens. It serves one
// connection at a time and exits after SECONDS (default 600) without one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "peer_protocol.h"
#include "scripted_peer.h"

namespace tavex::test {
namespace {

namespace protocol = peer_protocol;

struct Options {
  std::string link;
  std::string port_file;
  int idle_exit_seconds = 600;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--link") {
      options.link = argv[i + 1];
    } else if (flag == "--port-file") {
      options.port_file = argv[i + 1];
    } else if (flag == "--idle-exit") {
      options.idle_exit_seconds = std::atoi(argv[i + 1]);
    } else {
      return std::nullopt;
    }
  }
  if (options.link.empty() || options.port_file.empty() || argc % 2 == 0) {
    return std::nullopt;
  }
  return options;
}

// Replaces path with a symbolic link to target in one step, so that an open
// through it never finds it missing.
bool point_link(const std::string& path, const std::string& target) {
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  return ::symlink(target.c_str(), temporary.c_str()) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0;
}

bool write_port_file(const std::string& path, int port) {
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr) {
    return false;
  }
  std::fprintf(f, "%d\n", port);
  return std::fclose(f) == 0 && ::rename(temporary.c_str(), path.c_str()) == 0;
}

std::optional<int> number(std::string_view word) {
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::uint8_t xoff = 0x13;

// Output flow control on the host's side: with IXON set there, the XOFF that
// the script sends next stops everything the host writes.
bool enable_host_flow_control(const std::string& slave_path, tcflag_t flags = IXON) {
  const int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  termios t{};
  bool ok = tcgetattr(fd, &t) == 0;
  t.c_iflag |= flags;
  ok = ok && tcsetattr(fd, TCSANOW, &t) == 0;
  ::close(fd);
  return ok;
}

// One test's session: the requests of one connection.
class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}

  // The answer to one request line.
  std::string answer(std::string_view line) {
    const auto w = protocol::words(line);
    if (w.empty()) {
      return "fail empty request";
    }
    const std::string_view verb = w[0];
    if (verb == "open") {
      peer_.reset();
      peer_ = std::make_unique<ScriptedPeer>();
      if (!peer_->available()) {
        peer_.reset();
        return "fail no pseudo-terminal";
      }
      if (!point_link(options_.link, peer_->path())) {
        return "fail cannot point " + options_.link + " at " + peer_->path() + ": " + std::strerror(errno);
      }
      return "ok";
    }
    if (!peer_) {
      return "fail no peer: open first";
    }
    if (verb == "expect" && w.size() == 3) {
      const auto bytes = protocol::from_hex(w[1]);
      const auto within = number(w[2]);
      if (!bytes || !within) {
        return "fail bad expect";
      }
      peer_->expect(*bytes, ScriptedPeer::ms(*within));
      return "ok";
    }
    if ((verb == "send" || verb == "send_now") && w.size() == 2) {
      const auto bytes = protocol::from_hex(w[1]);
      if (!bytes) {
        return "fail bad bytes";
      }
      if (verb == "send") {
        peer_->send(*bytes);
      } else {
        peer_->send_now(*bytes);
      }
      return "ok";
    }
    if (verb == "send_slowly" && w.size() == 3) {
      const auto bytes = protocol::from_hex(w[1]);
      const auto gap = number(w[2]);
      if (!bytes || !gap) {
        return "fail bad send_slowly";
      }
      peer_->send_slowly(*bytes, ScriptedPeer::ms(*gap));
      return "ok";
    }
    if (verb == "wait" && w.size() == 2) {
      const auto duration = number(w[1]);
      if (!duration) {
        return "fail bad wait";
      }
      peer_->wait(ScriptedPeer::ms(*duration));
      return "ok";
    }
    if (verb == "hang_up") {
      peer_->hang_up();
      return "ok";
    }
    if (verb == "start") {
      peer_->start();
      return "ok";
    }
    if (verb == "pause_host_output") {
      if (!enable_host_flow_control(peer_->path())) {
        return std::string("fail cannot set flow control: ") + std::strerror(errno);
      }
      peer_->send(Bytes{xoff});
      return "ok";
    }
    if (verb == "set_software_flow_control") {
      if (!enable_host_flow_control(peer_->path(), IXON | IXOFF)) {
        return std::string("fail cannot set flow control: ") + std::strerror(errno);
      }
      return "ok";
    }
    if (verb == "finish") {
      const std::string faults = peer_->finish();
      return "ok " + std::to_string(faults.size()) + "\n" + faults;
    }
    return "fail unknown request: " + std::string(line);
  }

  // The connection closed: a script still running is ended by its own
  // time-outs, then the pty goes.
  ~Session() {
    if (peer_) {
      (void)peer_->finish();
    }
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  const Options& options_;
  std::unique_ptr<ScriptedPeer> peer_;
};

void serve(int connection, const Options& options) {
  Session session(options);
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      if (!write_all(connection, session.answer(line) + "\n")) {
        return;
      }
    }
  }
}

int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int run(const Options& options) {
  int port = 0;
  const int listener = listen_on_loopback(port);
  if (listener < 0) {
    std::fprintf(stderr, "tavex-wine-peer: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
    return 1;
  }
  if (!write_port_file(options.port_file, port)) {
    std::fprintf(stderr, "tavex-wine-peer: cannot write %s: %s\n", options.port_file.c_str(), std::strerror(errno));
    return 1;
  }
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    const int rc = ::poll(&p, 1, options.idle_exit_seconds * 1000);
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc <= 0) {
      break;  // idle for long enough, or poll failed
    }
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      continue;
    }
    serve(connection, options);
    ::close(connection);
  }
  ::close(listener);
  ::unlink(options.port_file.c_str());
  return 0;
}

}  // namespace
}  // namespace tavex::test

int main(int argc, char** argv) {
  const auto options = tavex::test::parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: tavex-wine-peer --link PATH --port-file FILE [--idle-exit SECONDS]\n");
    return 2;
  }
  return tavex::test::run(*options);
}
