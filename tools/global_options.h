// SPDX-License-Identifier: MIT
// The options every subcommand shares.
#pragma once

#include <string>
#include <vector>

#include "device_limits.h"

namespace tavex::tool {

// The --port value that selects the in-process virtual reader/encoder.
inline constexpr const char* virtual_port_name = "virtual";
// The --port value of batch that stands for every port that answers as this
// device does (as `ports --probe` finds them).
inline constexpr const char* auto_port_name = "auto";

struct GlobalOptions {
  std::string port;                                  // --port or TAVEX_MSR_PORT; empty when not given
  std::vector<std::string> ports;                    // every --port, for batch (port is the first)
  int baud = 9600;                                   // --baud, bits per second
  double timeout_s = batch::default_card_timeout_s;  // --timeout: how long a card operation waits, seconds
  bool json = false;                                 // --json
  bool quiet = false;                                // --quiet: no notices, no swipe prompt; errors only
  bool verbose = false;                              // --verbose: every frame and reply in hex on standard error
  std::string virtual_card;  // --virtual-card: the file that keeps the virtual device's card between runs
};

}  // namespace tavex::tool
