// SPDX-License-Identifier: MIT
// tavex-msr-emulator: serves one virtual reader/encoder on a pseudo-terminal
// until SIGINT or SIGTERM. Prints the port's path on standard output, so that
// scripts can read it, and can keep a symlink to it at a path of your choice.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cli11.h"
#include "project_version.h"
#include "tavexmsr.h"
#include "virtual_device.h"

namespace {

using tavex::emulator::Fault;
using tavex::emulator::Options;
using tavex::emulator::VirtualDevice;

// A symlink to the port, removed again on exit if it still points there.
class PortLink {
 public:
  PortLink(std::string link, const std::string& target) : link_(std::move(link)), target_(target) {
    struct stat existing{};
    if (lstat(link_.c_str(), &existing) == 0) {
      // A symlink left by an earlier run is replaced; anything else is not ours.
      if (!S_ISLNK(existing.st_mode)) {
        throw std::runtime_error("--link " + link_ + ": exists and is not a symlink");
      }
      if (unlink(link_.c_str()) != 0) {
        throw std::runtime_error("--link " + link_ + ": cannot replace it: " + std::strerror(errno));
      }
    }
    if (symlink(target_.c_str(), link_.c_str()) != 0) {
      throw std::runtime_error("--link " + link_ + ": cannot create it: " + std::strerror(errno));
    }
  }
  ~PortLink() {
    char points_to[4096];
    const ssize_t n = readlink(link_.c_str(), points_to, sizeof points_to - 1);
    if (n > 0 && std::string(points_to, static_cast<std::size_t>(n)) == target_) {
      unlink(link_.c_str());
    }
  }
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

 private:
  std::string link_;
  std::string target_;
};

std::string version_text() {
  char library[MSR_VERSION_BUFFER_SIZE] = {};
  MSR_GetDLL_Ver(library);
  return std::string("tavex-msr-emulator " TAVEXMSR_PROJECT_VERSION " (library: ") + library + ")";
}

constexpr const char* help_examples =
    "Examples:\n"
    "  tavex-msr-emulator --link /tmp/msr --trace    serve at /tmp/msr, print each frame and reply\n"
    "  tavex-msr --port /tmp/msr read                then read its card from another terminal\n"
    "  tavex-msr-emulator --swipe-on-enter           swipe the card when Enter is pressed\n"
    "  tavex-msr-emulator --card card.json           keep the card in card.json between runs\n"
    "  tavex-msr-emulator --baud 9600                pace every byte as a real line at 9600 bit/s\n"
    "  tavex-msr-emulator --fault short-reply        cut the last byte off every reply\n"
    "\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when the device cannot start, 2 for a usage error.";

// Waits for SIGINT or SIGTERM; with swipe_on_enter, each line on standard
// input swipes the card meanwhile.
void serve_until_signal(VirtualDevice& device, int signals, bool swipe_on_enter) {
  pollfd fds[2] = {{signals, POLLIN, 0}, {swipe_on_enter ? STDIN_FILENO : -1, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if ((fds[0].revents & POLLIN) != 0) {
      return;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        fds[1].fd = -1;  // standard input closed: swipes by Enter end
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
          device.swipe();
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Serves a virtual magnetic stripe card reader/encoder on a pseudo-terminal.\n"
      "Prints the port's path on standard output; open it with MSR_InitComm. Runs until\n"
      "SIGINT (Ctrl+C) or SIGTERM. The device's behaviour is described in emulator/README.md.",
      "tavex-msr-emulator"};
  app.set_version_flag("-V,--version", version_text());
  app.footer(help_examples);
  Options options;
  std::string link;
  unsigned swipe_after_ms = 50;
  bool swipe_on_enter = false;
  std::string model = "3";
  std::string fault = "none";
  app.add_option("--link", link, "Create a symlink to the port at PATH (removed on exit)")->type_name("PATH");
  CLI::Option* swipe_after = app.add_option("--swipe-after", swipe_after_ms,
                                            "Swipe the card this many ms after an operation is armed")
                                 ->capture_default_str()
                                 ->type_name("MS");
  app.add_flag("--swipe-on-enter", swipe_on_enter,
               "Swipe the card only when Enter is pressed on this terminal (instead of --swipe-after)")
      ->excludes(swipe_after);
  app.add_option("--baud", options.pace_baud, "Pace every byte at this bit rate (0: the pty's own speed)")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--card", options.card_file, "Load the card from FILE (JSON) and save it there on each change")
      ->type_name("FILE");
  app.add_option("--model", model, "The model character the device reports")->capture_default_str()->type_name("C");
  app.add_option("--firmware", options.firmware, "The firmware text the device reports (up to 8 characters)")
      ->capture_default_str()
      ->type_name("TEXT");
  app.add_flag("--trace", options.trace, "Print each frame received and reply sent on standard error");
  app.add_option("--fault", fault, "Misbehave: none, no-answer, short-reply, garbage, drop or trickle")
      ->capture_default_str()
      ->check(CLI::IsMember({"none", "no-answer", "short-reply", "garbage", "drop", "trickle"}))
      ->type_name("MODE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version exit with 0; every usage error with 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  if (model.size() != 1) {
    std::cerr << "tavex-msr-emulator: --model takes exactly one character\n";
    return 2;
  }
  options.model = model[0];
  options.fault = *tavex::emulator::fault_of_name(fault);
  if (swipe_on_enter) {
    options.swipe_after.reset();
  } else {
    options.swipe_after = std::chrono::milliseconds(swipe_after_ms);
  }

  // Blocked before the device's thread starts, so that the signals reach
  // this thread's signalfd only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signals = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signals < 0) {
    std::cerr << "tavex-msr-emulator: signalfd: " << std::strerror(errno) << "\n";
    return 1;
  }

  try {
    VirtualDevice device(options);
    std::optional<PortLink> port_link;
    if (!link.empty()) {
      port_link.emplace(link, device.port_path());
    }
    std::cout << device.port_path() << std::endl;
    if (swipe_on_enter) {
      std::cerr << "tavex-msr-emulator: press Enter to swipe the card\n";
    }
    serve_until_signal(device, signals, swipe_on_enter);
    device.stop();
  } catch (const std::exception& e) {
    std::cerr << "tavex-msr-emulator: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
