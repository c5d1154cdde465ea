// SPDX-License-Identifier: MIT
// `ports --probe`: does a device that answers as this encoder does sit behind a port?
#pragma once

#include <string>

namespace tavex::tool {

struct ProbeResult {
  bool answered = false;  // the link test was answered as the device answers it
  std::string detail;     // what happened, in words
};

// Opens path at baud, sends the link test, and closes the port again. Sends
// nothing to a port that cannot be opened (in use, no permission); a port that
// is silent costs the link test's receive time-out (about 1 s).
ProbeResult probe_port(const std::string& path, int baud);

}  // namespace tavex::tool
