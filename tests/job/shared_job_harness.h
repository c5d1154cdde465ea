// SPDX-License-Identifier: MIT
// What a test of a job shared by several stations runs and looks at: the
// job as `tavex-msr job status` shows it, the stations (each a `tavex-msr
// batch --journal postgresql://... --station NAME` process over its own
// encoders) started again whenever one ends while rows are left, and the
// card in a virtual encoder as a swipe reads it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace tavex::test {

// A job's rows by where they are: done (verified or written), left (to do
// or uncertain) and other outcomes (refused, failed: none belong here).
struct JobCounts {
  std::size_t done = 0;
  std::size_t left = 0;
  std::size_t other = 0;
};

class StationProcess;

class SharedJob {
 public:
  SharedJob(std::string url, std::string name, std::size_t rows);

  // Reads the job's status again; false when the database cannot be read.
  bool refresh();
  // As last read: every row done (nothing to do, nothing uncertain).
  bool finished() const noexcept { return read_ && counts_.left == 0; }
  const JobCounts& counts() const noexcept { return counts_; }
  // The rows found uncertain at a station (armed there when its process
  // ended) before it was started again, which its next run resolved.
  const std::set<std::size_t>& uncertain_rows() const noexcept { return uncertain_rows_; }
  // The uncertain rows of this station now, as last read, added to those.
  void note_uncertain_of(const std::string& station);
  // A station's process is gone: its claims never armed end now instead
  // of when their lease runs out (nothing of that process can use them any
  // more), so that the test need not wait out the lease. Its armed rows stay
  // its own. False when the database cannot be reached.
  bool end_leases_of(const std::string& station);

  const std::string& url() const noexcept { return url_; }
  const std::string& name() const noexcept { return name_; }
  int starts() const noexcept { return starts_; }
  void count_start() noexcept { ++starts_; }
  // The counts and each station's last runs, for a failure's message.
  std::string describe(const std::vector<StationProcess>& stations) const;

 private:
  std::string url_;
  std::string name_;
  std::size_t rows_;
  bool read_ = false;
  JobCounts counts_;
  std::string status_;                                              // the last status's JSON
  std::vector<std::pair<std::size_t, std::string>> uncertain_now_;  // row, station:port
  std::set<std::size_t> uncertain_rows_;
  int starts_ = 0;
};

// One station's process, started again (the same command) once it has
// ended, while the job has rows left.
class StationProcess {
 public:
  struct Settings {
    std::string name;
    std::vector<std::string> ports;
    std::vector<std::string> options;  // batch's, after --station
    // How long after a run ends the next may start: time for the encoders
    // to finish what was armed when it died.
    std::chrono::milliseconds settle{100};
    // Runs before each start; false puts the start off.
    std::function<bool(const std::string& station)> before_start;
  };
  StationProcess(Settings settings, SharedJob& job);

  bool running() const noexcept { return process_ != nullptr; }
  // Its process has ended and is not collected yet.
  bool ended() const;
  // Collects the ended process; the next start is due once its encoders
  // settled (and so that a station with nothing to claim yet is not
  // started in a tight loop).
  ProcessResult harvest();
  // Starts the station when it is due and the job has rows left (and the
  // database answers); notes the uncertain rows it will resolve.
  void start_when_due();
  void kill();
  // The progress lines of its current run; of all its runs (about the
  // rows it finished: a run killed before its line leaves one out).
  std::ptrdiff_t progress_lines() const;
  std::ptrdiff_t all_progress_lines() const { return earlier_lines_ + progress_lines(); }
  const std::string& name() const noexcept { return settings_.name; }
  const std::string& log() const noexcept { return log_; }

 private:
  std::vector<std::string> command() const;

  Settings settings_;
  SharedJob* job_;
  std::unique_ptr<ChildProcess> process_;
  std::chrono::steady_clock::time_point due_{};
  std::string log_;  // the end of each run's standard error
  std::ptrdiff_t earlier_lines_ = 0;
};

// What the card in a virtual encoder holds by its trace: the last row
// written on it, as the trace quotes it ("T1" "T2" "T3"); nothing when it
// wrote none, or when a card was put in its slot from outside since.
std::optional<std::string> last_written(const std::string& trace);
// The card in the encoder at port, read by `tavex-msr read` (its swipe),
// quoted as the trace quotes a write.
std::string card_as_written(const std::string& port);

// The rows of one statement on the database at url, each its columns as
// text; nothing when it cannot be reached or the statement fails.
std::optional<std::vector<std::vector<std::string>>> database_rows(const std::string& url, const std::string& sql,
                                                                   const std::vector<std::string>& values);

}  // namespace tavex::test
