// SPDX-License-Identifier: MIT
// The tavex-msr that the end-to-end suites run, and the name it opens a
// test's device by. By default the program of this build on the pty's path;
// with TAVEX_TEST_TOOL set, the program it names, which runs another build's
// tool (tavex-msr.exe under Wine), and with TAVEX_TEST_WINE_DEVICES set (the
// Wine prefix's dosdevices folder) the device gets a COM port of its own: a
// link comN -> the pty, which Wine follows at each open.
#pragma once

#include <string>

namespace tavex::test {

// TAVEX_TEST_TOOL, or else built (the suite's own TAVEX_MSR_TOOL_PATH).
std::string tool_program(const std::string& built);

// True when the tool under test is a Windows program.
bool tool_is_windows();

// The port name of a pty for the tool under test, for as long as it lives.
class ToolPort {
 public:
  explicit ToolPort(const std::string& pty_path);
  ~ToolPort();
  ToolPort(const ToolPort&) = delete;
  ToolPort& operator=(const ToolPort&) = delete;

  // The pty's path, or "\\.\COM20" and up under Wine.
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  std::string link_;  // the dosdevices link made, if any
};

}  // namespace tavex::test
