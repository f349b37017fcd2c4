#pragma once
// Socket options for the front end's listening sockets, which differ per platform: a restarted
// program must take the port again at once, and no other program may share it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace trellivo {

void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace trellivo
