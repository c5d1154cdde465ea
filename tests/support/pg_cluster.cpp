// SPDX-License-Identifier: MIT
#include "pg_cluster.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "free_loopback_port.h"

namespace tavex::test {

namespace fs = std::filesystem;

namespace {

// The server's programs: Debian keeps them out of PATH, per major version.
std::string server_bin() {
  std::error_code ignored;
  const fs::path root = "/usr/lib/postgresql";
  std::string best;
  for (const auto& entry : fs::directory_iterator(root, ignored)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb", ignored) && fs::exists(bin / "pg_ctl", ignored)) {
      if (bin.string() > best) best = bin.string();
    }
  }
  return best;
}

// Runs a command of the server as the user that owns the cluster.
void run_as_owner(const std::string& command, const char* doing) {
  const std::string line = (::geteuid() == 0 ? "runuser -u postgres -- " : "") + command;
  if (std::system(line.c_str()) != 0) throw std::runtime_error(std::string("the test cluster ") + doing + ": " + line);
}

}  // namespace

std::optional<std::string> PgCluster::unavailable() {
  if (server_bin().empty()) {
    return "no PostgreSQL server here (/usr/lib/postgresql/*/bin/initdb): install Debian's postgresql "
           "(scripts/install-deps)";
  }
  if (::geteuid() == 0 && std::system("id postgres >/dev/null 2>&1") != 0) {
    return "running as root, and there is no postgres user to run the server as";
  }
  return std::nullopt;
}

PgCluster::PgCluster() : bin_(server_bin()), port_(free_loopback_port()) {
  if (const auto why = unavailable()) throw std::runtime_error(*why);
  std::string pattern = (fs::temp_directory_path() / "tavex-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder for the test cluster");
  folder_ = pattern;
  if (::geteuid() == 0) run_as_owner("/bin/true", "");  // runuser is there
  if (::geteuid() == 0 && std::system(("chown postgres: '" + folder_ + "'").c_str()) != 0) {
    throw std::runtime_error("cannot give " + folder_ + " to the postgres user");
  }
  run_as_owner("'" + bin_ + "/initdb' -D '" + folder_ + "/data' -U postgres -A trust --no-sync -E UTF8 >'" + folder_ +
                   "/initdb.log' 2>&1",
               "could not be made (see initdb.log)");
  // The port was free when picked, but another test may bind it before the
  // server does: a first start that fails tries again on another.
  for (int attempt = 1;; ++attempt) {
    try {
      start();
      return;
    } catch (const std::runtime_error&) {
      if (attempt == 3) throw;
      port_ = free_loopback_port();
    }
  }
}

PgCluster::~PgCluster() {
  try {
    stop();
  } catch (...) {
  }
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

void PgCluster::start() {
  if (running_) return;
  const std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port_) +
                              " -c unix_socket_directories=" + folder_ + " -c fsync=off";
  run_as_owner("'" + bin_ + "/pg_ctl' -D '" + folder_ + "/data' -l '" + folder_ + "/server.log' -w -t 60 -o '" +
                   options + "' start >/dev/null",
               "did not start (see server.log)");
  running_ = true;
}

void PgCluster::stop() {
  if (!running_) return;
  running_ = false;
  run_as_owner("'" + bin_ + "/pg_ctl' -D '" + folder_ + "/data' -m fast -w stop >/dev/null", "did not stop");
}

std::string PgCluster::uri() const { return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres"; }

}  // namespace tavex::test
