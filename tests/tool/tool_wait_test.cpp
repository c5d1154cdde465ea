// SPDX-License-Identifier: MIT
// Waiting for a swipe: the time-out, Ctrl-C, a swipe that comes late, and a
// device that stops answering. Every way out of a wait cancels the armed
// operation on the device.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "case_name.h"
#include "time_scale.h"
#include "tool_fixture.h"

namespace tavex::test {
namespace {

using namespace std::chrono_literals;

struct ArmedCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string frame;  // the frame that arms the operation, as the trace shows it
  std::string action;
};

class NotSwipedInTime : public ::testing::TestWithParam<ArmedCase> {};

TEST_P(NotSwipedInTime, TimesOutAndCancelsTheArmedOperation) {
  const ArmedCase& c = GetParam();
  Emulator emulator({"--swipe-on-enter"});
  std::vector<std::string> arguments{"--port", emulator.port(), "--timeout", "1"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, exit_timed_out) << describe(arguments, result);
  EXPECT_NE(result.err.find("no card was swiped within 1 s; the " + c.action + " was cancelled on the device"),
            std::string::npos)
      << describe(arguments, result);
  EXPECT_GE(result.elapsed, 950ms);
  EXPECT_LT(result.elapsed, scaled(10s));
  EXPECT_TRUE(emulator.cancelled_after(c.frame));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotSwipedInTime,
                         ::testing::Values(ArmedCase{"read", {"read"}, "1B 72", "read"},
                                           ArmedCase{"raw_read", {"read", "--raw"}, "1B 6D", "read"},
                                           ArmedCase{"write", {"write", "A", "1", "2"}, "1B 77", "write"},
                                           ArmedCase{"erase", {"erase", "--tracks", "1,3"}, "1B 63 05", "erase"},
                                           ArmedCase{"sensor_test", {"test", "sensor"}, "1B 86", "test"}),
                         CaseName{});

// A piped run shows no prompt: standard output holds the tracks only.
TEST(SwipeWait, ASwipeThatComesLaterIsCollected) {
  Emulator emulator({"--swipe-on-enter"});
  ChildProcess tool({tool_program(), "--port", emulator.port(), "--timeout", "20", "read"});
  ASSERT_TRUE(emulator.wait_for_trace("host> 1B 72", 10s)) << emulator.trace();
  std::this_thread::sleep_for(300ms);  // the tool polls on meanwhile
  emulator.swipe();
  const ProcessResult result = tool.wait(20s);
  EXPECT_EQ(result.exit_code, exit_success) << result.err;
  EXPECT_EQ(result.out.rfind("Track 1: ", 0), 0u) << result.out;
  EXPECT_EQ(result.out.find("Swipe"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("Swipe"), std::string::npos) << result.err;
}

// On a terminal, standard error shows the prompt with a spinner and the
// seconds left, and clears it when the card comes; standard output still holds
// the result only.
TEST(SwipeWait, ATerminalShowsAPromptWithTheSecondsLeft) {
  // Wine draws a Windows program's console on the pty with escape sequences
  // of its own, one character at a time: the prompt shows, but not as text.
  if (tool_is_windows()) GTEST_SKIP() << "Wine redraws the console on the pty";
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
  // Only the tool may hold the terminal, so that its end ends the reading.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::string screen;
  // Joined on every way out, after the tool below has ended and closed the terminal.
  std::jthread reader([&] {
    char buffer[512];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EIO once the child's side is closed
      screen.append(buffer, static_cast<std::size_t>(n));
    }
  });
  Emulator emulator({"--swipe-on-enter"});
  ProcessResult result;
  {
    ChildProcess tool({tool_program(), "--port", emulator.port(), "--timeout", "20", "read"}, {}, slave);
    close(slave);
    ASSERT_TRUE(emulator.wait_for_trace("host> 1B 72", 10s)) << emulator.trace();
    std::this_thread::sleep_for(400ms);  // a few turns of the spinner
    emulator.swipe();
    result = tool.wait(20s);
  }
  reader.join();
  close(master);
  EXPECT_EQ(result.exit_code, exit_success);
  EXPECT_NE(screen.find("Swipe a card to read it (20 s left, Ctrl-C cancels)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\r/ Swipe a card"), std::string::npos) << "the spinner turns: " << screen;
  EXPECT_NE(screen.rfind("\r\033[K"), std::string::npos) << "the prompt is cleared: " << screen;
  EXPECT_EQ(result.out.find("Swipe"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.rfind("Track 1: ", 0), 0u) << result.out;
}

class StopSignal : public ::testing::TestWithParam<int> {};

// Under Wine, SIGINT reaches a Windows program as the console's Ctrl-C event;
// Windows has no SIGTERM (Wine ends the program at once).
TEST_P(StopSignal, CancelsTheArmedReadAndExits) {
  if (tool_is_windows() && GetParam() == SIGTERM) GTEST_SKIP() << "Windows has no SIGTERM";
  Emulator emulator({"--swipe-on-enter"});
  ChildProcess tool({tool_program(), "--port", emulator.port(), "--timeout", "20", "read", "--json"});
  ASSERT_TRUE(emulator.wait_for_trace("host> 1B 72", 10s)) << emulator.trace();
  tool.send_signal(GetParam());
  const ProcessResult result = tool.wait(10s);
  EXPECT_EQ(result.exit_code, exit_interrupted) << result.err;
  EXPECT_NE(result.err.find("interrupted; the read was cancelled on the device"), std::string::npos) << result.err;
  EXPECT_LT(result.elapsed, scaled(10s));
  EXPECT_TRUE(emulator.cancelled_after("1B 72"));
  const nlohmann::json doc = parse_json(result);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["exit_code"], exit_interrupted);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& signal_info) {
                           return std::string(signal_info.param == SIGINT ? "sigint" : "sigterm");
                         });

// The link drops during the wait: nothing can tell whether the device still
// waits for a card, and the tool says so instead of claiming a cancel.
TEST(SwipeWait, ALostLinkSaysTheDeviceMayStillBeArmed) {
  Emulator emulator({"--swipe-on-enter"});
  ChildProcess tool({tool_program(), "--port", emulator.port(), "--timeout", "20", "read", "--json"});
  ASSERT_TRUE(emulator.wait_for_trace("host> 1B 72", 10s)) << emulator.trace();
  emulator.vanish();
  const ProcessResult result = tool.wait(10s);
  EXPECT_EQ(result.exit_code, exit_link) << result.err;
  EXPECT_NE(result.err.find("waiting for the read: the link to the device was lost"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("the device may still be armed"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("(the system says: "), std::string::npos) << "the OS error: " << result.err;
  EXPECT_EQ(result.err.find("cancelled"), std::string::npos) << result.err;
  EXPECT_LT(result.elapsed, scaled(10s));
  EXPECT_EQ(parse_json(result)["exit_code"], exit_link);
}

struct FaultCase {
  std::string name;
  std::string fault;
  std::vector<std::string> arguments;
  std::string message;
};

class FaultyDevice : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyDevice, IsALinkFailureExplained) {
  const FaultCase& c = GetParam();
  Emulator emulator({"--fault", c.fault});
  std::vector<std::string> arguments{"--port", emulator.port()};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, exit_link) << describe(arguments, result);
  EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(arguments, result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultyDevice,
    ::testing::Values(
        FaultCase{
            "silent_link_test", "no-answer", {"test"}, "link test failed: no answer from the device within 1.0 s"},
        FaultCase{"silent_info", "no-answer", {"info"}, "reading the model: no answer from the device within 1.0 s"},
        FaultCase{"short_reply", "short-reply", {"info"}, "no answer from the device within 1.0 s"},
        FaultCase{"noise_before_replies", "garbage", {"test", "link"}, "the reply broke the protocol's layout"}),
    CaseName{});

// A device that does not answer is no answer, not "no card was swiped": each
// card operation begins with a link test, which fails within its own second,
// long before the swipe's time is up, and nothing is armed.
class SilentDevice : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SilentDevice, IsReportedAtOnceAsNoAnswer) {
  Emulator emulator({"--fault", "no-answer"});
  std::vector<std::string> arguments{"--port", emulator.port(), "--timeout", "30"};
  arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
  const ProcessResult result = run_tool(arguments);
  EXPECT_EQ(result.exit_code, exit_link) << describe(arguments, result);
  EXPECT_NE(result.err.find(": no answer from the device within 1.0 s"), std::string::npos)
      << describe(arguments, result);
  EXPECT_NE(result.err.find("nothing was armed"), std::string::npos) << describe(arguments, result);
  EXPECT_LT(result.elapsed, scaled(15s)) << "not the swipe's 30 s";
  EXPECT_TRUE(emulator.wait_for_trace("host> 1B 65", 5s)) << emulator.trace();
  EXPECT_EQ(emulator.trace().find("host> 1B 72"), std::string::npos) << emulator.trace();
}

INSTANTIATE_TEST_SUITE_P(CardOperations, SilentDevice,
                         ::testing::Values(std::vector<std::string>{"read"}, std::vector<std::string>{"write", "ONE"},
                                           std::vector<std::string>{"write", "--verify", "ONE"},
                                           std::vector<std::string>{"erase"}),
                         [](const auto& operation) {
                           std::string name;
                           for (const std::string& word : operation.param)
                             name += (word[0] == '-' ? word.substr(2) : word);
                           return name;
                         });

}  // namespace
}  // namespace tavex::test
