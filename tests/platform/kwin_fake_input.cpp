// Moves KWin's pointer once through its fake-input protocol, as a real device would: input that
// ends the seat's idle time. Exits 0 once KWin has taken the request.
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fake-input-client.h"

namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fputs("no Wayland display\n", stderr);
    return 1;
  }
  org_kde_kwin_fake_input* fake_input = nullptr;
  static const wl_registry_listener listener = {on_global, on_global_remove};
  wl_registry_add_listener(wl_display_get_registry(display), &listener, &fake_input);
  wl_display_roundtrip(display);
  if (fake_input == nullptr) {
    std::fputs("the compositor has no org_kde_kwin_fake_input\n", stderr);
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "Trellivo tests", "idle time");
  org_kde_kwin_fake_input_pointer_motion(fake_input, wl_fixed_from_int(7), wl_fixed_from_int(5));
  const int status = wl_display_roundtrip(display) < 0 ? 1 : 0;
  wl_display_disconnect(display);
  return status;
}
