#include "trellivo/tracking/window_info_json.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace trellivo {

namespace {

using json = nlohmann::json;

bool same_name(std::string_view key, std::string_view field) {
  return key.size() == field.size() && std::equal(key.begin(), key.end(), field.begin(), [](char a, char b) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         });
}

Error wrong_type(const json& value, std::string_view record, std::string_view field) {
  return Error("cannot decode JSON " + std::string(value.type_name()) + " into " + std::string(record) + "." +
               std::string(field));
}

// One field kind per C++ type; a JSON null leaves the field as it is.
std::expected<void, Error> fill(std::string& field, const json& value, std::string_view record, std::string_view name) {
  if (!value.is_string()) return std::unexpected(wrong_type(value, record, name));
  field = value.get_ref<const std::string&>();
  return {};
}

std::expected<void, Error> fill(std::int64_t& field, const json& value, std::string_view record, std::string_view name) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected(wrong_type(value, record, name));
    }
  } else if (!value.is_number_integer()) {
    return std::unexpected(wrong_type(value, record, name));
  }
  field = value.get<std::int64_t>();
  return {};
}

std::expected<void, Error> fill(std::uint64_t& field, const json& value, std::string_view record, std::string_view name) {
  if (!value.is_number_unsigned()) return std::unexpected(wrong_type(value, record, name));
  field = value.get<std::uint64_t>();
  return {};
}

std::expected<void, Error> fill(bool& field, const json& value, std::string_view record, std::string_view name) {
  if (!value.is_boolean()) return std::unexpected(wrong_type(value, record, name));
  field = value.get<bool>();
  return {};
}

template <class Record>
struct Json_field {
  std::string_view name;
  std::expected<void, Error> (*fill)(Record&, const json&);
};

#define TRELLIVO_JSON_FIELD(Record, member)                                     \
  Json_field<QARTA::Record> {                                                   \
    #member, [](QARTA::Record& r, const json& v) { return fill(r.member, v, #Record, #member); } \
  }

std::expected<void, Error> fill_record(QARTA::App_info& owner, const json& object);

std::expected<void, Error> fill_owner(QARTA::Window_info& window, const json& value) {
  if (!value.is_object()) return std::unexpected(wrong_type(value, "Window_info", "Owner"));
  if (!window.Owner) window.Owner.emplace();
  return fill_record(*window.Owner, value);
}

const Json_field<QARTA::App_info> app_info_fields[] = {
    TRELLIVO_JSON_FIELD(App_info, Name),
    TRELLIVO_JSON_FIELD(App_info, Bundle),
    TRELLIVO_JSON_FIELD(App_info, Path),
    TRELLIVO_JSON_FIELD(App_info, Pid),
};

const Json_field<QARTA::Window_info> window_info_fields[] = {
    TRELLIVO_JSON_FIELD(Window_info, Timestamp),
    TRELLIVO_JSON_FIELD(Window_info, Duration),
    TRELLIVO_JSON_FIELD(Window_info, Platform),
    TRELLIVO_JSON_FIELD(Window_info, Title),
    TRELLIVO_JSON_FIELD(Window_info, Curated_title),
    TRELLIVO_JSON_FIELD(Window_info, Doc),
    TRELLIVO_JSON_FIELD(Window_info, URL),
    TRELLIVO_JSON_FIELD(Window_info, Id),
    Json_field<QARTA::Window_info>{"Owner", fill_owner},
    TRELLIVO_JSON_FIELD(Window_info, App_cat_nb),
    TRELLIVO_JSON_FIELD(Window_info, MemoryUsage),
    TRELLIVO_JSON_FIELD(Window_info, Is_monitored),
};

#undef TRELLIVO_JSON_FIELD

template <class Record, std::size_t N>
std::expected<void, Error> fill_fields(Record& record, const json& object, const Json_field<Record> (&fields)[N]) {
  for (const auto& [key, value] : object.items()) {
    const auto field = std::find_if(std::begin(fields), std::end(fields),
                                    [&](const Json_field<Record>& f) { return same_name(key, f.name); });
    if (field == std::end(fields) || value.is_null()) continue;
    if (auto filled = field->fill(record, value); !filled) return filled;
  }
  return {};
}

std::expected<void, Error> fill_record(QARTA::App_info& owner, const json& object) {
  return fill_fields(owner, object, app_info_fields);
}

// The decoder's message quotes the token it stopped in, which may be the whole output: the error
// line keeps a bounded part of it, cut on a whole UTF-8 character.
Error bounded_error(std::string_view text) {
  constexpr std::size_t limit = 300;
  if (text.size() <= limit) return Error(std::string(text));
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return Error(std::string(text.substr(0, end)) + "...");
}

}  // namespace

std::expected<QARTA::Window_info, Error> decode_window_info(std::string_view text) {
  // The parser takes a NUL byte for the end of its input, so what follows would go unchecked; a
  // NUL is never white space nor allowed inside a JSON string.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(Error("invalid character NUL at offset " + std::to_string(nul)));
  }
  json parsed;
  try {
    parsed = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return std::unexpected(bounded_error(e.what()));
  }
  if (!parsed.is_object()) return std::unexpected(Error("cannot decode JSON " + std::string(parsed.type_name()) +
                                                        " into Window_info"));
  QARTA::Window_info window;
  if (auto filled = fill_fields(window, parsed, window_info_fields); !filled) return std::unexpected(filled.error());
  return window;
}

}  // namespace trellivo
