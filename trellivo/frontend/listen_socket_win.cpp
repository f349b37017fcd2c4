#include "trellivo/frontend/listen_socket.h"

#include <windows.h>

namespace trellivo {

// Windows' default already refuses a second listener on the address, and binds again while old
// connections linger in TIME_WAIT. SO_EXCLUSIVEADDRUSE would keep the restarted program off the
// port for minutes after connections; SO_REUSEADDR would let another program share it.
// Sockets are inheritable by default, and the probe is started every second with inherited
// handles: the listener must not go with it.
void set_listen_options(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  if (SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(acceptor.native_handle())), HANDLE_FLAG_INHERIT, 0)) {
    ec.clear();
  } else {
    ec.assign(static_cast<int>(GetLastError()), boost::system::system_category());
  }
}

}  // namespace trellivo
