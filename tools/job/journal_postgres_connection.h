// SPDX-License-Identifier: MIT
// A connection to the PostgreSQL journal's server and its errors in words:
// every failure names the server and database (never the password) and what
// was being done. Shared by the schema, the job loading and the claims.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "job_journal.h"

namespace tavex::job::postgres {

// The server and database in words, never the password; a connection string
// that carries a password, or that libpq cannot read, is refused (usage).
std::string describe(const std::string& journal);

class Connection {
 public:
  // Throws ToolError (failure) when the server cannot be reached.
  explicit Connection(const std::string& journal);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& where() const noexcept { return where_; }
  // Connects again after the server was lost; true once it answers.
  bool reset();

  // One statement with its parameters as text (a null pointer: NULL).
  PGresult* run(const std::string& sql, const std::vector<const char*>& values, const char* doing);
  // Statements without parameters, several at once.
  void exec(const std::string& sql, const char* doing);

  // Throws JournalUnreachable when the connection is gone (the server
  // stopped, the network dropped), else ToolError (failure).
  [[noreturn]] void fail(const char* doing, std::string why = {}, const char* sqlstate = nullptr) const;

 private:
  std::string where_;
  std::string conninfo_;
  PGconn* conn_ = nullptr;
};

struct Result {
  explicit Result(PGresult* result) : get(result) {}
  ~Result() { PQclear(get); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  std::string text(int row, int column) const { return PQgetvalue(get, row, column); }
  int rows() const { return PQntuples(get); }
  PGresult* get;
};

// A random token of 32 hex digits: a claim's, or a job's salt.
std::string fresh_token();

}  // namespace tavex::job::postgres
