// The X server's own idle counter (MIT-SCREEN-SAVER): milliseconds since the last input event
// on any device. Players that keep the display on through X call XResetScreenSaver, which the
// server counts as input; those that hold an inhibitor on the session bus are asked for there.
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "trellivo/platform/idle_time_adapters_linux.h"
#include "trellivo/platform/session_inhibitors_linux.h"

namespace trellivo {

namespace {

// Reads the X server's idle counter for one root window on each call, owning the connection until
// destruction; the display flag comes from the session-bus inhibitors when watching them could be
// started.
class X11_idle_time final : public Idle_time {
 public:
  X11_idle_time(xcb_connection_t* connection, xcb_window_t root,
                std::expected<std::unique_ptr<Session_inhibitors>, Error> inhibitors)
      : connection_(connection), root_(root), inhibitors_(std::move(inhibitors)) {}
  ~X11_idle_time() override { xcb_disconnect(connection_); }

  std::expected<Idle_reading, Error> read() override {
    xcb_generic_error_t* error = nullptr;
    // Query and reply in one round trip; error is set only when the server sent one, so a missing
    // reply can leave it null.
    auto* reply = xcb_screensaver_query_info_reply(connection_, xcb_screensaver_query_info(connection_, root_), &error);
    if (!reply) {
      const int code = error ? error->error_code : 0;
      std::free(error);
      // A broken xcb connection stays broken, so it is reported apart from a single refused query.
      if (xcb_connection_has_error(connection_)) return std::unexpected(Error("the X connection is broken"));
      return std::unexpected(Error("screen saver query failed with X error " + std::to_string(code)));
    }
    Idle_reading reading{.since_input = std::chrono::milliseconds(reply->ms_since_user_input)};
    std::free(reply);
    // When the inhibitors could not be watched, display_required stays false.
    reading.display_required = inhibitors_ && (*inhibitors_)->held();
    return reading;
  }

  std::string source() const override {
    return "the X server's idle counter; display kept on: XResetScreenSaver, " +
           (inhibitors_ ? (*inhibitors_)->source() : "no session-bus inhibitors (" + inhibitors_.error().text + ")");
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::expected<std::unique_ptr<Session_inhibitors>, Error> inhibitors_;
};

}  // namespace

std::expected<std::unique_ptr<Idle_time>, Error> make_x11_idle_time() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns a connection object even on failure, so it is checked and still
  // disconnected.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return std::unexpected(Error("no X display"));
  }
  // The extension must be present before any screen saver query is sent.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
  if (!extension || !extension->present) {
    xcb_disconnect(connection);
    return std::unexpected(Error("the X server has no MIT-SCREEN-SAVER extension"));
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Walks the roots to the screen number xcb_connect gave, stopping if the list runs out: screen 2
  // on a one-screen display leaves rem at 0 after one step.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return std::unexpected(Error("the X display has no screen " + std::to_string(screen_number)));
  }
  return std::unique_ptr<Idle_time>(new X11_idle_time(connection, screens.data->root, watch_session_inhibitors()));
}

}  // namespace trellivo
