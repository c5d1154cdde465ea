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

// Gives libpq the form it parses: a URI passes whole, its scheme included, while otherwise the
// text after the first colon is taken as keywords, so "postgresql:host=db dbname=jobs" becomes
// "host=db dbname=jobs".
std::string conninfo_of(const std::string& journal) {
  if (journal.rfind("postgresql://", 0) == 0 || journal.rfind("postgres://", 0) == 0) return journal;
  return journal.substr(journal.find(':') + 1);
}

// libpq's messages run over several lines, the last ending in a newline:
// one line here, without the final full stop (the caller's words go on).
void trim_end(std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == '\n' || c == '\t' || c == ' ';
    // White space is kept only after a character that is not a space, so runs shrink to one and
    // leading ones vanish: "a\n\tb.\n" ends as "a b".
    if (!space || (!line.empty() && line.back() != ' ')) line += space ? ' ' : c;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  text = line;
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
    // libpq lists every keyword it knows, with a null value for those not given; these and empty
    // ones are left out, so the fallback words below apply.
    if (option->val != nullptr && *option->val != '\0') given[option->keyword] = option->val;
  }
  // The values are copies by now, so the options are freed before the password check can throw.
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
  // With dbname=jobs, host=db and port=5433 this reads "the PostgreSQL journal (database jobs on
  // db:5433)".
  return "the PostgreSQL journal (database " + value("dbname", "of the user") + " on " +
         value("host", "the local socket") + (given.count("port") != 0 ? ":" + given["port"] : std::string()) + ")";
}

namespace {

// A lost server is noticed within seconds rather than at the system's TCP
// time-outs: a bounded connect, keepalives on the idle connection. The
// journal's own keywords come last, so that they win.
PGconn* connect(const std::string& conninfo) {
  const char* keys[] = {"connect_timeout",  "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "dbname",          nullptr};
  // An idle connection to a dead server is given up after about 11 seconds: 5 idle, then 3 probes
  // 2 seconds apart.
  const char* values[] = {"5", "5", "2", "3", conninfo.c_str(), nullptr};
  // The final 1 lets libpq expand the dbname entry as a whole connection string instead of taking
  // it as a database's name.
  return PQconnectdbParams(keys, values, 1);
}

}  // namespace

// where_ is initialised first, so describe refuses an unreadable string or a password before any
// connection is tried.
Connection::Connection(const std::string& journal) : where_(describe(journal)), conninfo_(conninfo_of(journal)) {
  conn_ = connect(conninfo_);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) fail("cannot be reached");
}

Connection::~Connection() { PQfinish(conn_); }

// After a false return conn_ is null or bad, yet the object stays usable: run then throws
// JournalUnreachable, and reset may be called again.
bool Connection::reset() {
  PQfinish(conn_);
  conn_ = connect(conninfo_);
  return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

// The caller owns the returned result and must clear it, by Result or PQclear. The final 0 asks
// for text columns, which Result::text relies on.
PGresult* Connection::run(const std::string& sql, const std::vector<const char*>& values, const char* doing) {
  PGresult* result =
      PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // The message and the state belong to the result, so both are copied before it is cleared.
    const std::string why = PQresultErrorMessage(result);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string sqlstate = state != nullptr ? state : "";
    PQclear(result);
    fail(doing, why, sqlstate.c_str());
  }
  return result;
}

void Connection::exec(const std::string& sql, const char* doing) {
  // Statements sent in one string run as one transaction unless the string itself holds BEGIN or
  // COMMIT, so a failing one undoes those before it.
  PGresult* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  const std::string why = PQresultErrorMessage(result);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const std::string sqlstate = state != nullptr ? state : "";
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(doing, why, sqlstate.c_str());
}

void Connection::fail(const char* doing, std::string why, const char* sqlstate) const {
  if (why.empty()) why = conn_ == nullptr ? "no memory" : PQerrorMessage(conn_);
  trim_end(why);
  const std::string words = where_ + " " + doing + ": " + why;
  // Class 08: the connection failed; 57P: the server is shutting down or
  // restarting (its connections end with it).
  const std::string state = sqlstate != nullptr ? sqlstate : "";
  // The state counts even while the connection still looks sound: 57P01 gives JournalUnreachable,
  // whereas 23505 on a live connection is a plain ToolError.
  if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD || state.rfind("08", 0) == 0 ||
      state.rfind("57P", 0) == 0) {
    throw JournalUnreachable(words);
  }
  throw ToolError(ExitCode::failure, words);
}

std::string fresh_token() {
  std::random_device random;
  std::string token;
  static constexpr char digits[] = "0123456789abcdef";
  for (int part = 0; part < 4; ++part) {
    const std::uint32_t bits = random();
    // Digits are taken from the highest four bits down and leading zeros stay, so 0x2a gives
    // "0000002a" and four parts always make 32 characters.
    for (int shift = 28; shift >= 0; shift -= 4) token += digits[(bits >> shift) & 0xF];
  }
  return token;
}

}  // namespace tavex::job::postgres
