// SPDX-License-Identifier: MIT
// tavex-msr ports and the running virtual devices: an emulator is listed while
// it runs, with or without --link, and no longer once it is stopped or killed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "tool_fixture.h"

namespace tavex::test {
namespace {

namespace fs = std::filesystem;

class PortsOfRunningDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tool_is_windows()) GTEST_SKIP() << "a Windows tool lists no pseudo-terminals";
    // A runtime folder of the test's own, as a login session has one (0700).
    std::string pattern = (fs::temp_directory_path() / "tavex-ports-runtime-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    environment_ = {{"XDG_RUNTIME_DIR", runtime_.string()}};
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
  }

  ProcessResult ports(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), "ports");
    ProcessResult result = run_tool(arguments, environment_);
    EXPECT_EQ(result.exit_code, exit_success) << describe(arguments, result);
    return result;
  }
  // The port at path in `ports --json`, or null.
  nlohmann::json listed(const std::string& path) {
    const nlohmann::json document = parse_json(ports({"--json"}));
    for (const nlohmann::json& port : document["ports"]) {
      if (port["path"] == path) return port;
    }
    return nullptr;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(runtime_ / "tavex-msr", error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path runtime_;
  EnvironmentChanges environment_;
};

TEST_F(PortsOfRunningDevices, AnEmulatorWithoutLinkIsListedUntilItIsKilled) {
  Emulator emulator({}, environment_);
  const nlohmann::json port = listed(emulator.pty_path());
  ASSERT_FALSE(port.is_null()) << "not listed: " << emulator.pty_path();
  EXPECT_EQ(port["kind"], "virtual");
  EXPECT_GT(port["pid"].get<long>(), 0);
  EXPECT_EQ(port["links"], nlohmann::json::array());
  const std::string text = ports().out;
  const std::size_t line = text.find(emulator.pty_path() + " ");
  ASSERT_NE(line, std::string::npos) << text;
  const std::string listed_line = text.substr(line, text.find('\n', line) - line);
  EXPECT_NE(listed_line.find("virtual reader/encoder served by tavex-msr-emulator (pid "), std::string::npos) << text;
  EXPECT_NE(ports({"virtual", "--names"}).out.find(emulator.pty_path() + "\n"), std::string::npos);

  // Killed, it cannot remove its entry: the listing leaves it out, and clears it.
  emulator.vanish();
  EXPECT_TRUE(listed(emulator.pty_path()).is_null());
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(PortsOfRunningDevices, AStoppedEmulatorTakesItsEntryAway) {
  const fs::path link = runtime_ / "msr";
  auto emulator = std::make_unique<Emulator>(std::vector<std::string>{"--link", link.string()}, environment_);
  const std::string pty = emulator->pty_path();
  const nlohmann::json port = listed(pty);
  ASSERT_FALSE(port.is_null());
  EXPECT_EQ(port["kind"], "virtual");
  EXPECT_EQ(port["links"], nlohmann::json::array({link.string()}));
  EXPECT_EQ(ports({"--names", runtime_.string()}).out, pty + "\n" + link.string() + "\n");  // the filter meets the link
  EXPECT_EQ(entries().size(), 1u);

  emulator.reset();  // SIGTERM
  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_TRUE(listed(pty).is_null());
}

}  // namespace
}  // namespace tavex::test
