// SPDX-License-Identifier: MIT
// The standalone program: it prints its port, keeps a symlink to it, swipes on
// Enter, stops cleanly on SIGTERM and SIGINT, and refuses a malformed card file;
// with --listen it serves on TCP and prints its URL.
//
// TAVEX_TEST_EMULATOR names another program to run in its place (a launcher of
// the Windows build under Wine): the TCP cases then run against it, and the
// cases that need what Windows lacks (ptys, signals) skip themselves.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "raw_tcp_client.h"
#include "tavexmsr_device.h"
#include "temp_dir.h"

namespace tavex::test {
namespace {

// The program under test: TAVEX_TEST_EMULATOR, or the one of this build.
std::string program_under_test() {
  const char* other = std::getenv("TAVEX_TEST_EMULATOR");
  return other != nullptr && *other != '\0' ? other : TAVEX_EMULATOR_PROGRAM;
}

bool another_program() { return program_under_test() != TAVEX_EMULATOR_PROGRAM; }

// tavex-msr-emulator run with pipes on its standard streams.
class Program {
 public:
  explicit Program(const std::vector<std::string>& arguments) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        close(fd);
      }
      std::vector<char*> argv;
      std::string program = program_under_test();
      argv.push_back(program.data());
      std::vector<std::string> copies = arguments;
      for (std::string& a : copies) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }

  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The first line on standard output, without its newline (nor the carriage
  // return of a Windows program's).
  std::string first_line(milliseconds within = scaled(milliseconds(5000))) {
    std::string line = read_line(stdout_, within);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }

  std::string all_of_stderr(milliseconds within = scaled(milliseconds(5000))) {
    std::string text;
    while (true) {
      const std::string line = read_line(stderr_, within);
      if (line.empty()) {
        return text;
      }
      text += line + "\n";
    }
  }

  void type(const std::string& text) { (void)!write(stdin_, text.data(), text.size()); }

  void signal(int number) { kill(pid_, number); }

  // The exit code, or -1 when it did not exit in time (or died of a signal).
  int wait_for_exit(milliseconds within = scaled(milliseconds(5000))) {
    const auto until = Clock::now() + within;
    while (Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return -1;
  }

 private:
  static std::string read_line(int fd, milliseconds within) {
    std::string line;
    const auto until = Clock::now() + within;
    while (Clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
      if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
        break;
      }
      char c = 0;
      if (read(fd, &c, 1) != 1 || c == '\n') {
        break;
      }
      line.push_back(c);
    }
    return line;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
};

class EmulatorProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (another_program()) {
      GTEST_SKIP() << "a pty and signals: not for " << program_under_test();
    }
  }
  void TearDown() override { MSR_ExitComm(); }
  TempDir dir;
};

// --listen, on the program of this build or on TAVEX_TEST_EMULATOR.
class EmulatorProgramOnTcp : public ::testing::Test {};

const Bytes link_test = {0x1B, 0x65};
const Bytes link_test_reply = {0x1B, 0x79};

TEST_F(EmulatorProgramOnTcp, PrintsItsUrlFirstAndServesOneClientAtATime) {
  Program program({"--listen", "127.0.0.1:0", "--model", "Q", "--trace"});
  const std::string url = program.first_line(scaled(milliseconds(20000)));
  ASSERT_TRUE(std::regex_match(url, std::regex("tcp://127\\.0\\.0\\.1:[1-9][0-9]*"))) << url;
  {
    RawTcpClient client(url);
    ASSERT_TRUE(client.connected()) << url;
    ASSERT_TRUE(client.send(link_test));
    EXPECT_EQ(hex(client.receive(2, scaled(milliseconds(3000)))), hex(link_test_reply));
    ASSERT_TRUE(client.send({0x1B, 0x74}));  // model
    EXPECT_EQ(hex(client.receive(3, scaled(milliseconds(3000)))), "1B 51 30");
    RawTcpClient second(url);
    EXPECT_TRUE(second.ends_within(scaled(milliseconds(3000)))) << "a second client was not refused";
  }
  // Once the first has gone, the next is served.
  RawTcpClient next(url);
  ASSERT_TRUE(next.send(link_test));
  EXPECT_EQ(hex(next.receive(2, scaled(milliseconds(3000)))), hex(link_test_reply));
  if (another_program()) {
    return;  // no SIGTERM for a program under Wine: the destructor kills it
  }
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_exit(), 0);
  const std::string trace = program.all_of_stderr(scaled(milliseconds(500)));
  EXPECT_NE(trace.find("host> 1B 74"), std::string::npos) << trace;
  EXPECT_NE(trace.find("connected"), std::string::npos) << trace;
  EXPECT_NE(trace.find("one client at a time"), std::string::npos) << trace;
}

// The library on the program's URL, as a developer with no hardware uses it
// (under Wine: this build's library against the Windows program).
TEST_F(EmulatorProgramOnTcp, TheLibraryWritesAndReadsACardAtItsUrl) {
  Program program({"--listen", "127.0.0.1:0", "--swipe-after", "20"});
  const std::string url = program.first_line(scaled(milliseconds(20000)));
  msr_device* device = nullptr;
  ASSERT_EQ(msr_open(url.c_str(), 9600, &device), MSR_SUCCESS) << url;
  EXPECT_EQ(msr_comm_test(device), MSR_CMD_OK);
  const int timeout_ms = static_cast<int>(scaled(milliseconds(5000)).count());
  EXPECT_EQ(msr_write_card(device, timeout_ms, "OVER TCP", "1234", ""), MSR_STATUS_OK);
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  EXPECT_EQ(msr_read_card(device, timeout_ms, t1, t2, t3), MSR_STATUS_OK);
  EXPECT_STREQ(t1, "OVER TCP");
  EXPECT_STREQ(t2, "1234");
  msr_close(device);
}

TEST_F(EmulatorProgramOnTcp, RefusesWhatCannotBeListenedOn) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* said;
  };
  const Case cases[] = {
      {{"--listen", "127.0.0.1"}, 2, "HOST:PORT"},
      {{"--listen", "::1:0"}, 2, "brackets"},
      {{"--listen", "127.0.0.1:70000"}, 2, "0 to 65535"},
      {{"--listen", "127.0.0.1:0", "--link", "x"}, 2, "--link"},
      {{"--listen", "192.0.2.1:0"}, 1, "cannot listen at 192.0.2.1:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    Program program(c.arguments);
    EXPECT_EQ(program.wait_for_exit(scaled(milliseconds(20000))), c.exit_code);
    const std::string error = program.all_of_stderr(scaled(milliseconds(2000)));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
}

TEST_F(EmulatorProgram, ServesItsPortThroughASymlinkAndRemovesItOnSigterm) {
  const std::string link = dir.file("reader");
  Program program({"--link", link, "--swipe-after", "10"});
  const std::string port = program.first_line();
  ASSERT_FALSE(port.empty());
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), port);
  ASSERT_EQ(MSR_InitComm(link.c_str(), 9600), MSR_SUCCESS);
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  ASSERT_EQ(MSR_Write("VIA LINK", "", ""), MSR_CMD_OK);
  EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x30);
  MSR_ExitComm();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(EmulatorProgram, SwipesOnEnterAndStopsOnSigint) {
  Program program({"--swipe-on-enter", "--model", "Q"});
  const std::string port = program.first_line();
  ASSERT_FALSE(port.empty());
  ASSERT_EQ(MSR_InitComm(port.c_str(), 9600), MSR_SUCCESS);
  char model = 0;
  ASSERT_EQ(MSR_Get_Device_Model(&model), MSR_CMD_OK);
  EXPECT_EQ(model, 'Q');
  ASSERT_EQ(MSR_Erase(7), MSR_CMD_OK);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(MSR_Get_Write_Erase_Status(), MSR_NO_DATA);
  program.type("\n");
  EXPECT_EQ(poll_until_answer(MSR_Get_Write_Erase_Status), 0x30);
  MSR_ExitComm();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait_for_exit(), 0);
}

TEST_F(EmulatorProgram, TracesFramesOnStandardError) {
  Program program({"--trace"});
  const std::string port = program.first_line();
  ASSERT_FALSE(port.empty());
  ASSERT_EQ(MSR_InitComm(port.c_str(), 9600), MSR_SUCCESS);
  EXPECT_EQ(MSR_CommTest(), MSR_CMD_OK);
  EXPECT_EQ(MSR_DoCancel(), MSR_CMD_OK);
  // Time for the device to take the cancel off the line and trace it before
  // the program is stopped.
  std::this_thread::sleep_for(milliseconds(300));
  MSR_ExitComm();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_exit(), 0);
  const std::string trace = program.all_of_stderr(scaled(milliseconds(500)));
  EXPECT_NE(trace.find("host> 1B 61  reset/cancel"), std::string::npos) << trace;
  EXPECT_NE(trace.find("device< 1B 79"), std::string::npos) << trace;
}

TEST_F(EmulatorProgram, RefusesAMalformedCardFileAndLeavesItAlone) {
  const std::string card = dir.file("card.json");
  write_text(card, "{\"track1\": 12}");
  Program program({"--card", card});
  EXPECT_EQ(program.wait_for_exit(), 1);
  const std::string error = program.all_of_stderr(scaled(milliseconds(500)));
  EXPECT_NE(error.find(card), std::string::npos) << error;
  EXPECT_EQ(read_text(card), "{\"track1\": 12}");
}

// A card file replaced from outside is the card of the next swipe (a card
// carried from one virtual encoder to another); one removed changes nothing.
TEST_F(EmulatorProgram, TakesACardFileReplacedFromOutsideAtTheNextSwipe) {
  const std::string card = dir.file("card.json");
  Program program({"--card", card, "--swipe-after", "10", "--trace"});
  const std::string port = program.first_line();
  ASSERT_FALSE(port.empty());
  msr_device* device = nullptr;
  ASSERT_EQ(msr_open(port.c_str(), 9600, &device), MSR_SUCCESS) << port;
  const int timeout_ms = static_cast<int>(scaled(milliseconds(5000)).count());
  ASSERT_EQ(msr_write_card(device, timeout_ms, "CARRIED", "1", ""), MSR_STATUS_OK);
  const std::string carried = read_text(card);
  ASSERT_EQ(msr_write_card(device, timeout_ms, "IN THE SLOT", "2", ""), MSR_STATUS_OK);
  write_text(card + ".new", carried);
  std::filesystem::rename(card + ".new", card);
  char t1[MSR_TRACK_BUFFER_SIZE], t2[MSR_TRACK_BUFFER_SIZE], t3[MSR_TRACK_BUFFER_SIZE];
  ASSERT_EQ(msr_read_card(device, timeout_ms, t1, t2, t3), MSR_STATUS_OK);
  EXPECT_STREQ(t1, "CARRIED");
  std::filesystem::remove(card);
  ASSERT_EQ(msr_read_card(device, timeout_ms, t1, t2, t3), MSR_STATUS_OK);
  EXPECT_STREQ(t1, "CARRIED");
  msr_close(device);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for_exit(), 0);
  const std::string trace = program.all_of_stderr(scaled(milliseconds(500)));
  EXPECT_NE(trace.find("device: the card of " + card + " put in the slot"), std::string::npos) << trace;
}

TEST_F(EmulatorProgram, UsageErrorsExitWith2) {
  Program unknown_fault({"--fault", "sometimes"});
  EXPECT_EQ(unknown_fault.wait_for_exit(), 2);
  Program both_swipes({"--swipe-after", "5", "--swipe-on-enter"});
  EXPECT_EQ(both_swipes.wait_for_exit(), 2);
  Program long_model({"--model", "AB"});
  EXPECT_EQ(long_model.wait_for_exit(), 2);
}

}  // namespace
}  // namespace tavex::test
