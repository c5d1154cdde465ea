// SPDX-License-Identifier: MIT
// A throwaway PostgreSQL cluster for a test: initdb and pg_ctl in a temporary
// folder of its own, listening on a free loopback port (127.0.0.1 only) and
// on a socket in that folder, stopped and removed when the object goes. Never
// a service of the machine. As root, the server runs as the postgres user
// (PostgreSQL refuses root), so the folder is made theirs.
#pragma once

#include <optional>
#include <string>

namespace tavex::test {

class PgCluster {
 public:
  // Why no cluster can be had here (no server binaries), or nothing.
  static std::optional<std::string> unavailable();

  // Starts the cluster; throws std::runtime_error in words when it cannot.
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // A libpq URI of its database "postgres", as its superuser, over TCP.
  std::string uri() const;
  int port() const noexcept { return port_; }
  // The path of one of the server's client programs (psql, pg_dump), of
  // the same version as the server.
  std::string program(const std::string& name) const { return bin_ + "/" + name; }
  // Stops or starts the server again, for tests of a lost database.
  void stop();
  void start();

 private:
  std::string folder_;
  std::string bin_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace tavex::test
