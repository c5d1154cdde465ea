// SPDX-License-Identifier: MIT
#include "station_fixture.h"

#include "http_client.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tavex::test {

ScratchDir::ScratchDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() / ("tavex-station-test-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

namespace {

std::string first_line(ChildProcess& process, const char* what) {
  const bool printed = process.wait_for_out([](const std::string& out) { return out.find('\n') != std::string::npos; },
                                            std::chrono::seconds(10));
  if (!printed) throw std::runtime_error(std::string(what) + " printed nothing: " + process.err());
  const std::string out = process.out();
  return out.substr(0, out.find('\n'));
}

std::vector<std::string> device_argv(const std::string& link, const std::string& plan, unsigned pace_baud) {
  std::vector<std::string> argv{TAVEX_STATION_TEST_DEVICE, "--link", link};
  if (!plan.empty()) argv.insert(argv.end(), {"--plan", plan});
  if (pace_baud != 0) argv.insert(argv.end(), {"--pace", std::to_string(pace_baud)});
  return argv;
}

}  // namespace

TestDevice::TestDevice(const std::string& link, const std::string& plan, unsigned pace_baud)
    : process_(device_argv(link, plan, pace_baud)) {
  port_ = first_line(process_, "the test device");
  tool_port_ = std::make_unique<ToolPort>(port_);
}

TestDevice::~TestDevice() { unplug(); }

void TestDevice::unplug() {
  process_.close_stdin();
  process_.send_signal(SIGTERM);
  process_.wait(std::chrono::seconds(5));
}

namespace {

constexpr const char* link_test_frame = "1B 65";

// The host's frames in a trace, in order: each "host> " line's hex pairs.
std::vector<std::string> host_frame_bytes(const std::string& trace, bool with_link_tests) {
  std::vector<std::string> frames;
  const std::string prefix = "host> ";
  for (std::size_t at = trace.find(prefix); at != std::string::npos; at = trace.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    const std::size_t line_end = trace.find('\n', start);
    if (line_end == std::string::npos) break;  // the rest of the line is still on its way
    // The hex pairs end where the two spaces before their meaning begin.
    const std::size_t end = std::min(trace.find("  ", start), line_end);
    std::string frame = trace.substr(start, end - start);
    if (with_link_tests || frame != link_test_frame) frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace

std::optional<std::size_t> TestDevice::wait_frame(const std::string& bytes, std::size_t from,
                                                  std::chrono::milliseconds limit) {
  std::optional<std::size_t> found;
  process_.wait_for_err(
      [&](const std::string& err) {
        const std::vector<std::string> frames = host_frame_bytes(err, false);
        for (std::size_t index = from; index < frames.size(); ++index) {
          if (frames[index] == bytes) {
            found = index;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::vector<std::string> TestDevice::host_frames() const { return host_frame_bytes(trace(), true); }

bool TestDevice::wait_armed(int k, std::chrono::milliseconds limit) {
  const std::string line = "armed " + std::to_string(k) + " ";
  return process_.wait_for_out([&](const std::string& out) { return out.find(line) != std::string::npos; }, limit);
}

bool TestDevice::wait_armed(int k, const std::string& operation, std::chrono::milliseconds limit) {
  const std::string line = "armed " + std::to_string(k) + " " + operation + "\n";
  return process_.wait_for_out([&](const std::string& out) { return out.find(line) != std::string::npos; }, limit);
}

bool TestDevice::wait_trace(const std::string& text, std::chrono::milliseconds limit) {
  return process_.wait_for_err([&](const std::string& err) { return err.find(text) != std::string::npos; }, limit);
}

std::size_t mark(StationClient& client, TestDevice& device, std::size_t from) {
  EXPECT_EQ(client.post("/api/cancel", nlohmann::json::object()).status, 200);
  const std::optional<std::size_t> marker = device.wait_frame("1B 61", from);
  EXPECT_TRUE(marker) << "the device never got the marker (a cancel):\n" << device.trace();
  return marker.value_or(0);
}

ProcessResult run_tool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{tool_program(TAVEX_MSR_TOOL_PATH)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv);
}

std::string describe(const std::vector<std::string>& arguments, const ProcessResult& result) {
  std::string text = "tavex-msr";
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  return text + "\nexit code " + std::to_string(result.exit_code) + "\n--- stdout:\n" + result.out + "--- stderr:\n" +
         result.err;
}

Station::Station(const std::string& port, const std::vector<std::string>& extra, const EnvironmentChanges& changes)
    : port_(port),
      process_(
          [&] {
            std::vector<std::string> argv{
                tool_program(TAVEX_MSR_TOOL_PATH), "--port", port_.name(), "serve", "--listen", "127.0.0.1:0"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return argv;
          }(),
          changes) {
  url_ = first_line(process_, "tavex-msr serve");
  const std::string prefix = "http://127.0.0.1:";
  if (url_.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected address: " + url_);
  http_port_ = std::stoi(url_.substr(prefix.size()));
  token_ = url_.substr(url_.find("#token=") + 7);
}

Station::~Station() {
  process_.send_signal(SIGTERM);
  process_.wait(std::chrono::seconds(10));
}

}  // namespace tavex::test
