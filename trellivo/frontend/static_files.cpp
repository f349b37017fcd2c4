#include "trellivo/frontend/static_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace trellivo {
namespace fs = std::filesystem;
namespace http = boost::beast::http;

namespace {

constexpr std::uintmax_t max_file_size = 64u << 20;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Names Windows opens as devices whatever the folder, with or without an extension.
bool is_device_name(std::string_view segment) {
  const auto base = lower(segment.substr(0, segment.find('.')));
  static constexpr std::array<std::string_view, 6> names = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(names.begin(), names.end(), base) != names.end()) return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9';
}

// Well-formed UTF-8 only: no overlong forms, no encoded surrogates, nothing above U+10FFFF. A
// path is built from these bytes, and Windows' conversion throws on anything else.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return false;
    }
    i += length;
  }
  return true;
}

bool is_safe_segment(std::string_view segment) {
  if (segment == "..") return false;
  if (segment.find_first_of(std::string_view("\0\\:", 3)) != std::string_view::npos) return false;
  // Windows drops trailing dots and spaces, so "..." or ".. " would climb like "..".
  if (segment.ends_with('.') || segment.ends_with(' ')) return false;
  return !is_device_name(segment);
}

bool is_below(const fs::path& root, const fs::path& file) {
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == file.end() || *r != *f) return false;
  }
  return true;
}

std::optional<fs::path> real_path(const fs::path& p) {
  std::error_code ec;
  auto out = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

std::optional<std::string> read_file(const fs::path& file, std::uintmax_t size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data(static_cast<std::size_t>(size), '\0');
  if (size > 0 && !in.read(data.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return data;
}

constexpr std::string_view month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool parse_number(std::string_view text, int& out) {
  if (text.empty()) return false;
  out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

template <class Body>
void common_headers(http::response<Body>& res, const Http_request& request) {
  res.set(http::field::server, "trellivo");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(request.keep_alive());
}

}  // namespace

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::expected<std::string, Path_refusal> decode_target_path(std::string_view target) {
  const auto path = target.substr(0, target.find('?'));
  if (!path.starts_with('/')) return std::unexpected(Path_refusal::bad_request);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return std::unexpected(Path_refusal::bad_request);
    const int hi = hex_value(path[i + 1]);
    const int lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(Path_refusal::bad_request);
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!is_utf8(out)) return std::unexpected(Path_refusal::bad_request);
  return out;
}

std::expected<fs::path, Path_refusal> resolve_static_path(const fs::path& root, std::string_view decoded_path) {
  if (!is_utf8(decoded_path)) return std::unexpected(Path_refusal::bad_request);
  fs::path relative;
  std::size_t start = 0;
  while (start <= decoded_path.size()) {
    const auto end = std::min(decoded_path.find('/', start), decoded_path.size());
    const auto segment = decoded_path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (!is_safe_segment(segment)) return std::unexpected(Path_refusal::bad_request);
    relative /= utf8_path(segment);
  }
  const auto real_root = real_path(root);
  if (!real_root) return std::unexpected(Path_refusal::not_found);
  auto file = real_path(*real_root / relative);
  if (!file || !is_below(*real_root, *file)) return std::unexpected(Path_refusal::not_found);
  std::error_code ec;
  if (fs::is_directory(*file, ec)) {
    file = real_path(*file / "index.html");
    if (!file || !is_below(*real_root, *file)) return std::unexpected(Path_refusal::not_found);
  }
  if (!fs::is_regular_file(*file, ec)) return std::unexpected(Path_refusal::not_found);
  return *file;
}

std::string_view content_type_for(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
  };
  const auto extension = lower(file.extension().string());
  for (const auto& [ext, type] : types) {
    if (extension == ext) return type;
  }
  return "application/octet-stream";
}

std::string http_date(std::chrono::sys_seconds when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day ymd{day};
  const hh_mm_ss time{when - day};
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                day_names[weekday{day}.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                month_names[static_cast<unsigned>(ymd.month()) - 1].data(), static_cast<int>(ymd.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return out;
}

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  int d, y, h, mi, s;
  if (!parse_number(text.substr(5, 2), d) || !parse_number(text.substr(12, 4), y) ||
      !parse_number(text.substr(17, 2), h) || !parse_number(text.substr(20, 2), mi) ||
      !parse_number(text.substr(23, 2), s)) {
    return std::nullopt;
  }
  const auto month = std::find(std::begin(month_names), std::end(month_names), text.substr(8, 3));
  if (month == std::end(month_names) || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const year_month_day ymd{year{y}, std::chrono::month{static_cast<unsigned>(month - std::begin(month_names)) + 1},
                           std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
}

http::message_generator plain_answer(const Http_request& request, http::status status, std::string_view text) {
  http::response<http::string_body> res{status, request.version()};
  common_headers(res, request);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  if (request.method() != http::verb::head) res.body() = std::string(text) + "\n";
  res.prepare_payload();
  return res;
}

http::message_generator serve_static(const fs::path& root, const Http_request& request, std::string_view decoded_path) {
  const auto method = request.method();
  if (method != http::verb::get && method != http::verb::head) {
    return plain_answer(request, http::status::method_not_allowed, "405 method not allowed");
  }
  const auto file = resolve_static_path(root, decoded_path);
  if (!file) {
    return file.error() == Path_refusal::bad_request
               ? plain_answer(request, http::status::bad_request, "400 invalid URL path")
               : plain_answer(request, http::status::not_found, "404 page not found");
  }
  std::error_code ec;
  const auto size = fs::file_size(*file, ec);
  const auto written = fs::last_write_time(*file, ec);
  if (ec) return plain_answer(request, http::status::not_found, "404 page not found");
  if (size > max_file_size) return plain_answer(request, http::status::internal_server_error, "500 file too large");
  const auto modified =
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));

  if (const auto since = request.find(http::field::if_modified_since); since != request.end()) {
    const auto when = parse_http_date(since->value());
    if (when && modified <= *when) {
      http::response<http::empty_body> res{http::status::not_modified, request.version()};
      common_headers(res, request);
      res.set(http::field::last_modified, http_date(modified));
      return res;
    }
  }
  http::response<http::string_body> res{http::status::ok, request.version()};
  common_headers(res, request);
  res.set(http::field::content_type, content_type_for(*file));
  res.set(http::field::last_modified, http_date(modified));
  res.set(http::field::cache_control, "no-cache");
  if (method == http::verb::head) {
    res.content_length(size);
    return res;
  }
  auto data = read_file(*file, size);
  if (!data) return plain_answer(request, http::status::not_found, "404 page not found");
  res.body() = std::move(*data);
  res.prepare_payload();
  return res;
}

}  // namespace trellivo
