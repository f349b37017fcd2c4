#include "trellivo/frontend/listen_socket.h"

namespace trellivo {

// Windows' default already refuses a second listener on the address, and binds again while old
// connections linger in TIME_WAIT. SO_EXCLUSIVEADDRUSE would keep the restarted program off the
// port for minutes after connections; SO_REUSEADDR would let another program share it.
void set_listen_options(boost::asio::ip::tcp::acceptor&, boost::system::error_code& ec) { ec.clear(); }

}  // namespace trellivo
