// SPDX-License-Identifier: MIT
// The station's listening socket on POSIX: SO_REUSEADDR, so that a station
// restarted on the same port can bind while the last run's connections
// linger in TIME_WAIT. On POSIX that never lets a second program listen on
// the same port beside this one.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tavex::station {

inline void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& error) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
}

}  // namespace tavex::station
