#pragma once
// Runs the reference server: a QUIC listener whose connections each get a Connection_session.
// A process serves every connection with the same few threads, however many clients there are:
// the transport's I/O thread, this one (accepting), the work pool, the event writer and the
// content watcher.
#include <atomic>
#include <cstddef>
#include <string>

#include "base/logger.h"
#include "quic/listener.h"
#include "server/settings.h"
#include "server/store.h"

namespace trellivo::server {

// The threads of `serve_connections` besides its caller's and the transport's: the work pool's.
inline constexpr std::size_t work_threads = 2;

// Serves connections from `listener` until `stop` becomes true (checked four times a second).
// Content stored meanwhile, by this process or another on the same database, reaches the
// connected clients within `settings.push_period`.
void serve_connections(quic::Listener& listener, Store& store, const Server_settings& settings, Logger& log,
                       const std::atomic<bool>& stop);

}  // namespace trellivo::server
