// SPDX-License-Identifier: MIT
#include "shared_job_harness.h"

#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "time_scale.h"
#include "tool_under_test.h"

namespace tavex::test {

namespace {

using Clock = std::chrono::steady_clock;

// What a run's standard error ended with: enough to see why it stopped.
std::string tail(const std::string& text, std::size_t keep = 600) {
  return text.size() <= keep ? text : "..." + text.substr(text.size() - keep);
}

}  // namespace

SharedJob::SharedJob(std::string url, std::string name, std::size_t rows)
    : url_(std::move(url)), name_(std::move(name)), rows_(rows) {}

bool SharedJob::refresh() {
  const ProcessResult status =
      run_process({tool_program(TAVEX_MSR_TOOL_PATH), "--json", "job", "status", "--journal", url_, "--job", name_}, {},
                  scaled(std::chrono::seconds(20)));
  if (status.exit_code != 0) return false;
  const nlohmann::json doc = nlohmann::json::parse(status.out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("counts")) return false;
  JobCounts counts;
  for (const auto& [word, count] : doc["counts"].items()) {
    const auto rows = count.get<std::size_t>();
    if (word == "verified" || word == "written") {
      counts.done += rows;
    } else if (word == "to do" || word == "uncertain") {
      counts.left += rows;
    } else {
      counts.other += rows;
    }
  }
  uncertain_now_.clear();
  for (const nlohmann::json& row : doc.value("uncertain", nlohmann::json::array())) {
    uncertain_now_.emplace_back(row.value("row", std::size_t{0}), row.value("port", std::string()));
  }
  counts_ = counts;
  status_ = doc.dump();
  read_ = true;
  return true;
}

void SharedJob::note_uncertain_of(const std::string& station) {
  for (const auto& [row, where] : uncertain_now_) {
    if (where.rfind(station + ":", 0) == 0) uncertain_rows_.insert(row);
  }
}

bool SharedJob::end_leases_of(const std::string& station) {
  return database_rows(url_,
                       "UPDATE tavex_row SET lease_until = now() - interval '1 second' "
                       "WHERE job = $1 AND station = $2 AND phase = 'pending' AND lease_until > now()",
                       {name_, station})
      .has_value();
}

std::string SharedJob::describe(const std::vector<StationProcess>& stations) const {
  std::ostringstream text;
  text << "the job of " << rows_ << " rows, as last read: " << status_ << "\n";
  for (const StationProcess& station : stations) text << "station " << station.name() << ":\n" << station.log() << "\n";
  return text.str();
}

StationProcess::StationProcess(Settings settings, SharedJob& job) : settings_(std::move(settings)), job_(&job) {}

std::vector<std::string> StationProcess::command() const {
  std::vector<std::string> argv = {tool_program(TAVEX_MSR_TOOL_PATH)};
  for (const std::string& port : settings_.ports) argv.insert(argv.end(), {"--port", port});
  argv.insert(argv.end(), {"--timeout", "10", "batch", "--journal", job_->url(), "--job", job_->name(), "--station",
                           settings_.name});
  argv.insert(argv.end(), settings_.options.begin(), settings_.options.end());
  return argv;
}

bool StationProcess::ended() const {
  if (!process_) return false;
  siginfo_t info{};
  // WNOWAIT: the process stays to be collected by ChildProcess::wait.
  return ::waitid(P_PID, static_cast<id_t>(process_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == process_->pid();
}

ProcessResult StationProcess::harvest() {
  const ProcessResult result = process_->wait(scaled(std::chrono::seconds(30)));
  earlier_lines_ += std::count(result.out.begin(), result.out.end(), '\n');
  process_.reset();
  log_ += "[exit " + std::to_string(result.exit_code) + "] " + tail(result.err) + "\n";
  log_ = tail(log_, 4000);
  due_ = Clock::now() + settings_.settle;
  return result;
}

void StationProcess::start_when_due() {
  if (process_ || Clock::now() < due_) return;
  due_ = Clock::now() + scaled(std::chrono::milliseconds(300));  // when the database does not answer
  if (!job_->refresh() || job_->finished()) return;
  if (settings_.before_start && !settings_.before_start(settings_.name)) return;
  job_->note_uncertain_of(settings_.name);
  process_ = std::make_unique<ChildProcess>(command());
  job_->count_start();
}

void StationProcess::kill() {
  if (process_) process_->send_signal(SIGKILL);
}

std::ptrdiff_t StationProcess::progress_lines() const {
  if (!process_) return 0;
  const std::string out = process_->out();
  return std::count(out.begin(), out.end(), '\n');
}

std::optional<std::string> last_written(const std::string& trace) {
  std::istringstream lines(trace);
  std::string armed;
  std::optional<std::string> last;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("host> ") == 0) {
      const std::size_t at = line.find("  arm write ");
      armed = at == std::string::npos ? std::string() : line.substr(at + 12);
    } else if (line.find("device: card swiped for the write") != std::string::npos && !armed.empty()) {
      last = armed;
      armed.clear();
    } else if (line.find(" put in the slot") != std::string::npos) {
      last.reset();
    }
  }
  return last;
}

std::string card_as_written(const std::string& port) {
  const ProcessResult read =
      run_process({tool_program(TAVEX_MSR_TOOL_PATH), "--port", port, "--timeout", "10", "--json", "read"}, {},
                  scaled(std::chrono::seconds(20)));
  const nlohmann::json doc = nlohmann::json::parse(read.out, nullptr, false);
  if (read.exit_code != 0 || doc.is_discarded()) return "(not read: " + read.out + read.err + ")";
  std::string quoted;
  for (const nlohmann::json& track : doc.value("tracks", nlohmann::json::array())) {
    quoted += (quoted.empty() ? "\"" : " \"") + track.value("text", std::string()) + "\"";
  }
  return quoted;
}

std::optional<std::vector<std::vector<std::string>>> database_rows(const std::string& url, const std::string& sql,
                                                                   const std::vector<std::string>& values) {
  PGconn* db = PQconnectdb(url.c_str());
  std::optional<std::vector<std::vector<std::string>>> rows;
  if (PQstatus(db) == CONNECTION_OK) {
    std::vector<const char*> texts;
    for (const std::string& value : values) texts.push_back(value.c_str());
    PGresult* result =
        PQexecParams(db, sql.c_str(), static_cast<int>(texts.size()), nullptr, texts.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      rows.emplace();
      for (int row = 0; row < PQntuples(result); ++row) {
        std::vector<std::string>& columns = rows->emplace_back();
        for (int column = 0; column < PQnfields(result); ++column)
          columns.emplace_back(PQgetvalue(result, row, column));
      }
    }
    PQclear(result);
  }
  PQfinish(db);
  return rows;
}

}  // namespace tavex::test
