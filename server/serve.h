#pragma once
// Runs the reference server: a QUIC listener whose connections each get a Connection_session.
#include <atomic>
#include <string>

#include "base/logger.h"
#include "quic/listener.h"
#include "server/settings.h"
#include "server/store.h"

namespace trellivo::server {

// Serves connections from `listener` until `stop` becomes true (checked four times a second).
void serve_connections(quic::Listener& listener, Store& store, const Server_settings& settings, Logger& log,
                       const std::atomic<bool>& stop);

// Serves one connection until it ends. Once `stopping` is true its streams' failures are the stop's
// doing and go unlogged; the connection's end is logged at info level.
void serve_connection(quic::Connection& connection, Store& store, const Server_settings& settings, Logger& log,
                      const std::atomic<bool>& stopping);

}  // namespace trellivo::server
