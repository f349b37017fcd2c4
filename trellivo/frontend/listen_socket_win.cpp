#include "trellivo/frontend/listen_socket.h"

#include <winsock2.h>

namespace trellivo {

// On Windows SO_REUSEADDR would let another program steal the port; exclusive use forbids that.
void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), ec);
}

}  // namespace trellivo
