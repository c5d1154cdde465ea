// SPDX-License-Identifier: MIT
// The words for a network port (tcp://HOST:PORT, rfc2217://HOST:PORT) that
// did not open. Each platform's port_diagnosis.cpp sorts its own error
// numbers into the causes below; the sentences are the same everywhere.
#pragma once

#include <string>

namespace tavex::tool {

// True for a name that the library opens as a network port: such a name is
// never looked up as a file.
bool is_network_port(const std::string& name);

enum class NetworkCause {
  refused,         // nothing listens on that port of the host
  unreachable,     // no route to the host or its network
  timed_out,       // the connect or the server's answer took too long
  name_not_found,  // the host name does not resolve
  bad_address,     // not HOST:PORT
  rate_refused,    // an rfc2217:// server refused the line settings
  closed,          // the server closed the connection
  other,           // anything else: the system's words
};

// A sentence naming the cause, the host and port, and what may fix it;
// system_text (the system's words for the error) ends the sentence for
// NetworkCause::other.
std::string network_open_words(const std::string& name, int baud, NetworkCause cause, const std::string& system_text);

}  // namespace tavex::tool
