// SPDX-License-Identifier: MIT
// A batch job on three virtual encoders (emulator processes), killed with
// SIGKILL at 200 random moments and run again with the same command each
// time: in the devices' traces every row must have been written exactly
// once. A row whose write was cut off is resolved as an operator would: the
// card in that encoder is swiped once (the job's --uncertain read), and the
// row is written again only when the card does not hold it.
#include <signal.h>

#include <algorithm>
#include <random>
#include <regex>
#include <thread>

#include "emulator_process.h"
#include "station_fixture.h"

namespace tavex::test {
namespace {

// 200; fewer under the sanitizers, where each run of the tool starts several
// times slower (tests/station/CMakeLists.txt).
constexpr int kills_wanted = TAVEX_BATCH_KILLS;
constexpr std::size_t rows_per_job = 300;

std::string card_list(int job) {
  std::string csv = "track1,track2,track3\n";
  for (std::size_t row = 1; row <= rows_per_job; ++row) {
    csv += "J" + std::to_string(job) + "ROW" + std::to_string(row) + "," +
           std::to_string(static_cast<std::size_t>(job) * 100000 + row) + ",\n";
  }
  return csv;
}

// The trace's words for a row's write, as count_written keys it.
std::string written_key(int job, std::size_t row) {
  return "\"J" + std::to_string(job) + "ROW" + std::to_string(row) + "\" \"" +
         std::to_string(static_cast<std::size_t>(job) * 100000 + row) + "\" \"\"";
}

std::size_t uncertain_resumed(const std::string& err) {
  static const std::regex resumed("rows done before, ([0-9]+) uncertain");
  std::size_t count = 0;
  for (std::sregex_iterator it(err.begin(), err.end(), resumed), end; it != end; ++it) {
    count += std::stoul((*it)[1].str());
  }
  return count;
}

TEST(BatchKill, EveryRowIsWrittenOnceHoweverOftenTheJobIsKilled) {
  ScratchDir dir;
  std::vector<std::unique_ptr<EmulatorProcess>> encoders;
  for (int index = 0; index < 3; ++index) encoders.push_back(std::make_unique<EmulatorProcess>(2));
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // A moment: after 0 to 3 progress lines of the run (0: from its start),
  // then within about a row's time; so that the kills fall across the whole
  // job, start-up included, however fast the build runs.
  std::uniform_int_distribution<std::size_t> lines_first(0, 3);
  std::uniform_int_distribution<int> moment_us(0, static_cast<int>(12000 * time_scale()));
  SCOPED_TRACE("seed " + std::to_string(seed));

  int job = 1;
  const auto command = [&] {
    std::vector<std::string> argv = {tool_program(TAVEX_MSR_TOOL_PATH)};
    for (const auto& encoder : encoders) argv.insert(argv.end(), {"--port", encoder->port()});
    argv.insert(argv.end(), {"--timeout", "10", "batch", dir.file("cards" + std::to_string(job) + ".csv"), "--verify",
                             "--results", dir.file("done" + std::to_string(job) + ".csv")});
    return argv;
  };
  write_file(dir.file("cards1.csv"), card_list(job));
  int kills = 0;
  std::size_t uncertain = 0;
  const auto finish_job = [&](const ProcessResult& result) {
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const std::string results = read_file(dir.file("done" + std::to_string(job) + ".csv"));
    for (std::size_t row = 1; row <= rows_per_job; ++row) {
      const std::regex line("\\r\\n" + std::to_string(row) + ",[0-9]+,(verified|written),");
      EXPECT_TRUE(std::regex_search(results, line)) << "row " << row << " of job " << job << ":\n" << results;
    }
    ++job;
    write_file(dir.file("cards" + std::to_string(job) + ".csv"), card_list(job));
  };
  while (kills < kills_wanted) {
    ChildProcess batch(command());
    const auto lines = static_cast<std::ptrdiff_t>(lines_first(random));
    batch.wait_for_out([lines](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= lines; },
                       scaled(std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
    batch.send_signal(SIGKILL);
    const ProcessResult result = batch.wait(scaled(std::chrono::seconds(60)));
    uncertain += uncertain_resumed(result.err);
    if (result.exit_code == 128 + SIGKILL) {
      ++kills;
    } else {
      finish_job(result);  // it had ended by itself
      if (HasFatalFailure()) return;
    }
  }
  const ProcessResult last = run_process(command(), {}, scaled(std::chrono::seconds(120)));
  uncertain += uncertain_resumed(last.err);
  finish_job(last);

  std::map<std::string, int> written;
  for (const auto& encoder : encoders) count_written(encoder->trace(), written);
  std::size_t rows = 0;
  for (int done = 1; done < job; ++done) {
    for (std::size_t row = 1; row <= rows_per_job; ++row, ++rows) {
      const auto found = written.find(written_key(done, row));
      EXPECT_EQ(found == written.end() ? 0 : found->second, 1) << "job " << done << " row " << row;
      if (found != written.end()) written.erase(found);
    }
  }
  EXPECT_TRUE(written.empty()) << "writes of no row: " << written.begin()->first;
  // The kills must have cut writes off, or the resolution was not tried.
  EXPECT_GT(uncertain, 0u) << rows << " rows in " << job - 1 << " jobs";
}

}  // namespace
}  // namespace tavex::test
