// SPDX-License-Identifier: MIT
#include "journal_postgres_connection.h"

#include <cstdint>
#include <map>
#include <random>

#include "tool_error.h"

namespace tavex::job::postgres {

using tool::ExitCode;
using tool::ToolError;

namespace {

std::string conninfo_of(const std::string& journal) {
  if (journal.rfind("postgresql://", 0) == 0 || journal.rfind("postgres://", 0) == 0) return journal;
  return journal.substr(journal.find(':') + 1);
}

void trim_end(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
}

}  // namespace

std::string describe(const std::string& journal) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo_of(journal).c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? error : "no memory";
    PQfreemem(error);
    trim_end(why);
    throw ToolError(ExitCode::usage, "the journal is not a PostgreSQL connection string libpq reads: " + why);
  }
  std::map<std::string, std::string> given;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr && *option->val != '\0') given[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  if (given.count("password") != 0) {
    throw ToolError(ExitCode::usage,
                    "the PostgreSQL journal's connection string carries a password: leave it out (it would show "
                    "in the process list and the shell's history) and give it in PGPASSWORD or ~/.pgpass");
  }
  const auto value = [&](const char* key, const char* otherwise) {
    const auto found = given.find(key);
    return found == given.end() ? std::string(otherwise) : found->second;
  };
  return "the PostgreSQL journal (database " + value("dbname", "of the user") + " on " +
         value("host", "the local socket") + (given.count("port") != 0 ? ":" + given["port"] : std::string()) + ")";
}

Connection::Connection(const std::string& journal) : where_(describe(journal)) {
  conn_ = PQconnectdb(conninfo_of(journal).c_str());
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) fail("cannot be reached");
}

Connection::~Connection() { PQfinish(conn_); }

PGresult* Connection::run(const std::string& sql, const std::vector<const char*>& values, const char* doing) {
  PGresult* result =
      PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const std::string why = PQresultErrorMessage(result);
    PQclear(result);
    fail(doing, why);
  }
  return result;
}

void Connection::exec(const std::string& sql, const char* doing) {
  PGresult* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  const std::string why = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(doing, why);
}

void Connection::fail(const char* doing, std::string why) const {
  if (why.empty()) why = conn_ == nullptr ? "no memory" : PQerrorMessage(conn_);
  trim_end(why);
  throw ToolError(ExitCode::failure, where_ + " " + doing + ": " + why);
}

std::string fresh_token() {
  std::random_device random;
  std::string token;
  static constexpr char digits[] = "0123456789abcdef";
  for (int part = 0; part < 4; ++part) {
    const std::uint32_t bits = random();
    for (int shift = 28; shift >= 0; shift -= 4) token += digits[(bits >> shift) & 0xF];
  }
  return token;
}

}  // namespace tavex::job::postgres
