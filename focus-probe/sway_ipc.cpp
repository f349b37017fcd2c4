#include "sway_ipc.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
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

// Reads the tree as a stream of events and stops at the end of the focused node, building no
// document: a node carries some forty members (geometry, marks, borders...) of which a window's
// record needs four, and half the tree on average follows the focused node.
class Focused_node_finder {
public:
  using json = nlohmann::json;

  std::optional<Foreground_window> found;
  std::string error;
  bool saw_object = false;

  bool null() { return true; }
  bool boolean(bool value) {
    if (Frame* frame = member_frame(); frame && frame->key == "focused") frame->focused = value;
    return true;
  }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t value) {
    if (Frame* frame = member_frame(); frame && frame->key == "pid") frame->window.pid = value;
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t& value) {
    Frame* frame = member_frame();
    if (frame == nullptr) return true;
    if (frame->key == "name") frame->window.title = std::move(value);
    if (frame->key == "app_id") frame->window.app_id = std::move(value);
    if (frame->key == "class") frame->x11_class = std::move(value);
    return true;
  }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    saw_object = true;
    frames_.emplace_back().is_object = true;
    return true;
  }
  bool key(json::string_t& name) {
    frames_.back().key = std::move(name);
    return true;
  }
  bool end_object() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.focused) {
      found = window_of(std::move(frame));
      return false;
    }
    if (Frame* parent = member_frame(); parent && parent->key == "window_properties") {
      parent->x11_class = std::move(frame.x11_class);
    }
    return true;
  }
  bool start_array(std::size_t) {
    if (frames_.empty()) {
      error = "the layout tree is not an object";
      return false;
    }
    frames_.emplace_back();
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    error = "the layout tree is not JSON";
    return false;
  }

private:
  struct Frame {
    bool is_object = false;
    std::string key;  // the member whose value comes next
    bool focused = false;
    Foreground_window window;
    std::string x11_class;
  };

  // The object whose member the next value is; none inside an array.
  Frame* member_frame() { return frames_.empty() || !frames_.back().is_object ? nullptr : &frames_.back(); }

  // A window, as opposed to a workspace, an output or a container of windows, has a process.
  static Foreground_window window_of(Frame frame) {
    if (frame.window.pid == 0) return {};
    Foreground_window window = std::move(frame.window);
    window.title = std::string(prefix_within_utf16_units(window.title, max_title_units));
    if (window.app_id.empty()) window.app_id = std::move(frame.x11_class);
    return window;
  }

  std::vector<Frame> frames_;
};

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
  const std::string text = valid_utf8(reply);
  Focused_node_finder finder;
  nlohmann::json::sax_parse(text, &finder);
  if (finder.found) return std::move(*finder.found);
  if (!finder.error.empty()) return std::unexpected(finder.error);
  if (!finder.saw_object) return std::unexpected(std::string("the layout tree is not an object"));
  return Foreground_window{};
}

}  // namespace focus_probe
