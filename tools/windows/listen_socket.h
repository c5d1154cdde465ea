// SPDX-License-Identifier: MIT
// The station's listening socket on Windows: SO_EXCLUSIVEADDRUSE, so that no
// other program can bind the same port beside this one and take its
// connections (SO_REUSEADDR would allow just that on Windows).
#pragma once

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tavex::station {

inline void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& error) {
  using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), error);
}

}  // namespace tavex::station
