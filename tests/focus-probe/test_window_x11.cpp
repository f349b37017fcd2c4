// Shows one top-level window with a given title and keeps it until killed; prints the window id.
// Usage: test_window_x11 [--latin1] TITLE   (--latin1: only the legacy WM_NAME, as raw bytes)
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

void set_property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                  std::uint8_t format, std::uint32_t count, const void* data) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
}

}  // namespace

int main(int argc, char** argv) {
  const bool latin1 = argc == 3 && std::strcmp(argv[1], "--latin1") == 0;
  if (argc != 2 && !latin1) return 2;
  const std::string_view title = argv[argc - 1];
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection) != 0) return 1;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;

  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const auto length = static_cast<std::uint32_t>(title.size());
  if (latin1) {
    set_property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, length, title.data());
  } else {
    set_property(connection, window, intern(connection, "_NET_WM_NAME"), intern(connection, "UTF8_STRING"), 8,
                 length, title.data());
  }
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  set_property(connection, window, intern(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  std::printf("%u\n", window);
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) std::free(event);
  xcb_disconnect(connection);
  return 0;
}
