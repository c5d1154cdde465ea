// SPDX-License-Identifier: MIT
// `ports --probe`: does a device that answers as this encoder does sit behind a port?
#pragma once

#include <string>
#include <vector>

namespace tavex::tool {

struct ProbeResult {
  bool answered = false;  // the link test was answered as the device answers it
  std::string detail;     // what happened, in words
};

// Opens each path at baud, sends the link test, and closes the port again;
// the ports are probed at the same time, one thread each, so that the whole
// probe takes about as long as the slowest port (a silent one: the link test's
// receive time-out, about 1 s). Sends nothing to a port that cannot be opened
// (in use, no permission). The results come in the order of paths.
std::vector<ProbeResult> probe_ports(const std::vector<std::string>& paths, int baud);

}  // namespace tavex::tool
