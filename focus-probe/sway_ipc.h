#pragma once
// sway's IPC messages (the i3 framing: "i3-ipc", payload length and type as 32-bit integers in
// the machine's byte order, then the payload) and the focused window in its GET_TREE reply.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop.h"

namespace focus_probe {

inline constexpr std::uint32_t sway_get_tree = 4;
inline constexpr std::size_t sway_header_bytes = 14;

std::string sway_request(std::uint32_t type, std::string_view payload = {});

struct Sway_header {
  std::uint32_t length;
  std::uint32_t type;
};

// The header at the start of `bytes` (at least sway_header_bytes of them); an error when the
// magic is wrong.
std::expected<Sway_header, std::string> sway_reply_header(std::string_view bytes);

// The focused window of a GET_TREE reply: title (valid UTF-8, at most 1023 UTF-16 units), pid and
// app id (an X11 window's class under Xwayland). Empty when the focus is on a workspace or on a
// container of several windows. An error when the reply is not a layout tree.
std::expected<Foreground_window, std::string> sway_focused_window(std::string_view reply);

}  // namespace focus_probe
