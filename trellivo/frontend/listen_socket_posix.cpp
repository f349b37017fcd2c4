#include "trellivo/frontend/listen_socket.h"

namespace trellivo {

// Lets the new program bind while the old one's connections linger in TIME_WAIT; POSIX still
// refuses a second listener on the same address.
void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace trellivo
