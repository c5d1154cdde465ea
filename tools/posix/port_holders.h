// SPDX-License-Identifier: MIT
// Which programs have a port open, found through /proc. Readable for one's own
// processes (for all of them as root); what cannot be read is left out.
#pragma once

#include <string>
#include <vector>

namespace tavex::tool {

struct PortProcess {
  long pid = 0;
  std::string command;  // the full name of the program, not the kernel's 15-character one
};

// The programs other than this one that use the port at path. A program that
// serves a pseudo-terminal (holds its master side, as a virtual device does) is
// the device at the other end of the line, not a user of the port, and is left
// out. When some of the users hold a lock on the port, only they are named:
// they are the ones keeping others out.
std::vector<PortProcess> port_users(const std::string& path);

// The programs that hold the master side of the pseudo-terminal at path (a
// /dev/pts/N node, or a symlink to one); empty for anything else.
std::vector<PortProcess> pty_servers(const std::string& path);

// "name (pid 12), other (pid 34)"; empty for no processes.
std::string describe_processes(const std::vector<PortProcess>& processes);

}  // namespace tavex::tool
