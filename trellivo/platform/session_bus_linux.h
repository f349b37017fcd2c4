#pragma once
// The session-bus connections the desktop adapters keep for themselves, apart from the tray's.
#include <gio/gio.h>

#include <expected>
#include <string>

#include "base/error.h"

namespace trellivo {

// The message of a GLib error, which it frees.
std::string gerror_text(GError* error);

// A new connection of the caller's own to the session bus, so that its calls never wait behind
// the tray's main loop. Its work belongs to the thread-default main context when it is made.
std::expected<GDBusConnection*, Error> connect_session_bus();

// Runs `context`'s main loop on a thread of its own for the rest of the process, so that what a
// connection made in that context serves is answered there.
void serve_forever(GMainContext* context);

}  // namespace trellivo
