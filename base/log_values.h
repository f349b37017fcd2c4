#pragma once
// How values become log text: text stays as it is, numbers in decimal, errors as their message.
#include <concepts>
#include <cstdint>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace trellivo {

// The "nil" operand some log lines carry after an error; printed as "<nil>".
struct nil_t {};
inline constexpr nil_t nil{};

struct Log_value {
  std::string text;
  bool is_text = false;
};

template <class T>
concept Text_like = std::convertible_to<const T&, std::string_view>;

template <class T>
concept Has_message = requires(const T& v) {
  { v.message() } -> std::convertible_to<std::string>;
};

template <class T>
Log_value to_log_value(const T& v) {
  if constexpr (Text_like<T>) {
    return {std::string(std::string_view(v)), true};
  } else if constexpr (std::same_as<T, bool>) {
    return {v ? "true" : "false", false};
  } else if constexpr (std::same_as<T, char>) {
    return {std::to_string(static_cast<int>(v)), false};
  } else if constexpr (std::integral<T> || std::floating_point<T>) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return {std::string(buf, end), false};
  } else if constexpr (std::same_as<T, nil_t>) {
    return {"<nil>", false};
  } else if constexpr (Has_message<T>) {
    return {std::string(v.message()), false};
  } else {
    static_assert(sizeof(T) == 0, "no log form for this type");
  }
}

// Joins values into one message: a space between two adjacent values only where neither is text.
template <class... V>
std::string join_message(const V&... values) {
  std::string out;
  bool prev_text = true;
  bool first = true;
  [[maybe_unused]] auto add = [&](Log_value v) {
    if (!first && !prev_text && !v.is_text) out += ' ';
    out += v.text;
    prev_text = v.is_text;
    first = false;
  };
  (add(to_log_value(values)), ...);
  return out;
}

// Joins values with one space between each, whatever their types.
template <class... V>
std::string join_spaced(const V&... values) {
  std::string out;
  bool first = true;
  [[maybe_unused]] auto add = [&](Log_value v) {
    if (!first) out += ' ';
    out += v.text;
    first = false;
  };
  (add(to_log_value(values)), ...);
  return out;
}

// Fills a format text: each "%v", "%s" or "%d" takes the next value's text; "%%" is a percent sign.
template <class... V>
std::string format_message(std::string_view format, const V&... values) {
  const Log_value args[] = {Log_value{}, to_log_value(values)...};
  std::string out;
  std::size_t next = 1;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char verb = format[i + 1];
      if (verb == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((verb == 'v' || verb == 's' || verb == 'd') && next < std::size(args)) {
        out += args[next++].text;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace trellivo
