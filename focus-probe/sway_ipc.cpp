#include "sway_ipc.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "utf.h"

namespace focus_probe {
namespace {

constexpr std::string_view magic = "i3-ipc";
constexpr std::size_t max_title_units = 1023;

void append_u32(std::string& out, std::uint32_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

std::uint32_t read_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

const nlohmann::json* member(const nlohmann::json& node, const char* name) {
  const auto found = node.find(name);
  return found == node.end() ? nullptr : &*found;
}

std::string text_member(const nlohmann::json& node, const char* name) {
  const nlohmann::json* value = member(node, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A window, as opposed to a workspace, an output or a container of windows, has a process.
Foreground_window window_of(const nlohmann::json& node) {
  Foreground_window window;
  const nlohmann::json* pid = member(node, "pid");
  if (pid == nullptr || !pid->is_number_unsigned()) return window;
  window.pid = pid->get<std::uint64_t>();
  window.title = std::string(prefix_within_utf16_units(text_member(node, "name"), max_title_units));
  window.app_id = text_member(node, "app_id");
  if (window.app_id.empty()) {
    if (const nlohmann::json* properties = member(node, "window_properties"); properties && properties->is_object()) {
      window.app_id = text_member(*properties, "class");
    }
  }
  return window;
}

}  // namespace

std::string sway_request(std::uint32_t type, std::string_view payload) {
  std::string message(magic);
  append_u32(message, static_cast<std::uint32_t>(payload.size()));
  append_u32(message, type);
  message += payload;
  return message;
}

std::expected<Sway_header, std::string> sway_reply_header(std::string_view bytes) {
  if (bytes.size() < sway_header_bytes || bytes.substr(0, magic.size()) != magic) {
    return std::unexpected(std::string("the reply does not start with \"i3-ipc\""));
  }
  return Sway_header{read_u32(bytes.substr(6)), read_u32(bytes.substr(10))};
}

std::expected<Foreground_window, std::string> sway_focused_window(std::string_view reply) {
  // A title sway took from an X11 window may hold any bytes; the JSON parser takes none but UTF-8.
  const nlohmann::json tree = nlohmann::json::parse(valid_utf8(reply), nullptr, false);
  if (tree.is_discarded()) return std::unexpected(std::string("the layout tree is not JSON"));
  if (!tree.is_object()) return std::unexpected(std::string("the layout tree is not an object"));
  // Depth first without recursion: the tree's depth is the client's to choose.
  std::vector<const nlohmann::json*> pending{&tree};
  while (!pending.empty()) {
    const nlohmann::json& node = *pending.back();
    pending.pop_back();
    if (!node.is_object()) continue;
    if (const nlohmann::json* focused = member(node, "focused"); focused && focused->is_boolean() && focused->get<bool>()) {
      return window_of(node);
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
      const nlohmann::json* list = member(node, children);
      if (list == nullptr || !list->is_array()) continue;
      for (const auto& child : *list) pending.push_back(&child);
    }
  }
  return Foreground_window{};
}

}  // namespace focus_probe
