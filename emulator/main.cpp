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
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli11.h"
#include "project_version.h"
#include "tavexmsr.h"
#include "virtual_device.h"

namespace {

using tavex::emulator::Options;
using tavex::emulator::VirtualDevice;

// Exit statuses.
constexpr int exit_stopped = 0;        // stopped by a signal, or --help
constexpr int exit_cannot_start = 1;   // no pty, a malformed card file, a --link that cannot be made
constexpr int exit_usage = 2;          // a usage error

// An error in the command line: printed, then the program exits with 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the command line says, as typed.
struct CommandLine {
  Options options;
  std::string link;
  unsigned swipe_after_ms = 50;
  bool swipe_on_enter = false;
  std::string model = "3";
  std::string fault = "none";
};

// What the program does: the device's options, and what is around it.
struct Settings {
  Options device;
  std::string link;  // empty: no symlink
  bool swipe_on_enter = false;
};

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


void add_options(CLI::App& app, CommandLine& line) {
  app.add_option("--link", line.link, "Create a symlink to the port at PATH (removed on exit)")->type_name("PATH");
  CLI::Option* swipe_after = app.add_option("--swipe-after", line.swipe_after_ms,
                                            "Swipe the card this many ms after an operation is armed")
                                 ->capture_default_str()
                                 ->type_name("MS");
  app.add_flag("--swipe-on-enter", line.swipe_on_enter,
               "Swipe the card only when Enter is pressed on this terminal (instead of --swipe-after)")
      ->excludes(swipe_after);
  app.add_option("--baud", line.options.pace_baud, "Pace every byte at this bit rate (0: the pty's own speed)")
      ->capture_default_str()
      ->type_name("N");
  app.add_option("--card", line.options.card_file, "Load the card from FILE (JSON) and save it there on each change")
      ->type_name("FILE");
  app.add_option("--model", line.model, "The model character the device reports")
      ->capture_default_str()
      ->type_name("C");
  app.add_option("--firmware", line.options.firmware, "The firmware text the device reports (up to 8 characters)")
      ->capture_default_str()
      ->type_name("TEXT");
  app.add_flag("--trace", line.options.trace, "Print each frame received and reply sent on standard error");
  const std::vector<std::string> faults = tavex::emulator::fault_names();
  std::string fault_help = "Misbehave:";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    fault_help += (i == 0 ? " " : i + 1 == faults.size() ? " or " : ", ") + faults[i];
  }
  app.add_option("--fault", line.fault, fault_help)
      ->capture_default_str()
      ->check(CLI::IsMember(faults))
      ->type_name("MODE");
}

// The settings of a parsed command line; throws UsageError for what CLI11
// cannot check itself.
Settings settings_of(CommandLine line) {
  if (line.model.size() != 1) {
    throw UsageError("--model takes exactly one character");
  }
  Settings settings{std::move(line.options), std::move(line.link), line.swipe_on_enter};
  settings.device.model = line.model[0];
  settings.device.fault = *tavex::emulator::fault_of_name(line.fault);
  if (line.swipe_on_enter) {
    settings.device.swipe_after.reset();
  } else {
    settings.device.swipe_after = std::chrono::milliseconds(line.swipe_after_ms);
  }
  return settings;
}

// Blocks SIGINT and SIGTERM and returns a signalfd that reports them. Called
// before the device's thread starts, which inherits the mask, so that the
// signals reach this thread's signalfd only.
int stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int fd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  }
  return fd;
}

// Serves the device until a stop signal comes.
void serve(const Settings& settings, int signals) {
  VirtualDevice device(settings.device);
  std::optional<PortLink> port_link;
  if (!settings.link.empty()) {
    port_link.emplace(settings.link, device.port_path());
  }
  std::cout << device.port_path() << std::endl;
  if (settings.swipe_on_enter) {
    std::cerr << "tavex-msr-emulator: press Enter to swipe the card\n";
  }
  serve_until_signal(device, signals, settings.swipe_on_enter);
  device.stop();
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
  CommandLine line;
  add_options(app, line);
  Settings settings;
  try {
    app.parse(argc, argv);
    settings = settings_of(std::move(line));
  } catch (const CLI::ParseError& e) {
    // --help and --version exit with 0; every usage error with 2.
    return app.exit(e) == 0 ? exit_stopped : exit_usage;
  } catch (const UsageError& e) {
    std::cerr << "tavex-msr-emulator: " << e.what() << "\n";
    return exit_usage;
  }
  try {
    serve(settings, stop_signals());
  } catch (const std::exception& e) {
    std::cerr << "tavex-msr-emulator: " << e.what() << "\n";
    return exit_cannot_start;
  }
  return exit_stopped;
}
