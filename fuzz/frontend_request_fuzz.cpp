// Arbitrary bytes into the front end's own request handling: the request path's decoding and
// checks, the Host and Origin checks, the web-app address and its origin, the one-message
// exchange on "/ws", and the day view's routes with the bytes as a window title too. The HTTP and
// WebSocket parsing below them is Beast's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "trellivo/frontend/day_view.h"
#include "trellivo/frontend/origin.h"
#include "trellivo/frontend/session_exchange.h"
#include "trellivo/frontend/static_files.h"
#include "trellivo/menu/web_address.h"

namespace {

namespace fs = std::filesystem;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "front end fuzz: %s\n", what);
    std::abort();
  }
}

// A www folder with one file in it and a secret beside it, made once per run.
struct Www {
  Www() {
    root = fs::temp_directory_path() / ("trellivo-fuzz-www-" + std::to_string(::getpid()));
    fs::create_directories(root / "www" / "css");
    std::ofstream(root / "www" / "app.html") << "app";
    std::ofstream(root / "www" / "css" / "app.css") << "css";
    std::ofstream(root / "secret.txt") << "secret";
    www = fs::canonical(root / "www");
  }
  ~Www() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  fs::path www;
};

bool is_below(const fs::path& root, const fs::path& file) {
  const auto r = root.string() + "/";
  return file.string().starts_with(r);
}

void path_checks(std::string_view target) {
  static Www folder;
  const auto decoded = trellivo::decode_target_path(target);
  if (!decoded) return;
  require(decoded->starts_with('/'), "a decoded path not starting with /");
  const auto file = trellivo::resolve_static_path(folder.www, *decoded);
  if (file) require(is_below(folder.www, *file), "a file outside the www folder");
}

void host_and_origin_checks(std::string_view text) {
  if (trellivo::is_loopback_host(text, 18357)) {
    std::string lower(text);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    require(lower.starts_with("127.0.0.1") || lower.starts_with("localhost") || lower.starts_with("[::1]"),
            "a host taken for loopback");
  }
  if (const auto origin = trellivo::origin_of(text)) {
    require(trellivo::origin_of(*origin, true) == origin, "an origin that is not its own origin");
  }
  // The address the menu builds from a session's server text, and the origin a browser would send.
  const auto address = trellivo::web_app_address(text, trellivo::app_path);
  if (const auto origin = trellivo::origin_of(address)) {
    require(trellivo::CheckOrigin(*origin, address, 18357), "the web application's own origin refused");
  }
  (void)trellivo::CheckOrigin(text, address, 18357);
}

void exchange(std::string_view message, bool program_has_session, bool dial_succeeds) {
  static trellivo::Line_writer quiet([](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; });
  static trellivo::Logger log(quiet);
  trellivo::Session_view session{program_has_session ? "srv.example:443" : "", program_has_session ? 42u : 0u};
  bool reconnected = false;
  const trellivo::Frontend_ports ports{
      .read_session = [&] { return session; },
      .set_session = [&](const std::string& server, std::uint64_t id) { session = {server, id}; },
      .reconnect =
          [&] {
            reconnected = true;
            return dial_succeeds;
          },
      .register_listener_close = [](std::function<void()>) {},
      .web_app_address = [] { return std::string("https://app.trellivo.com/app.html"); },
      .www_path = "",
      .log = log,
      .read_day = {},
      .set_paused = {},
      .now = {},
  };
  const auto answer = trellivo::answer_session_message(message, ports);
  if (!answer) return;
  require(*answer == "-" || *answer == "0" || *answer == "srv.example:443/42", "an answer the exchange never gives");
  require(!reconnected || (*answer == "0" && dial_succeeds), "an answer to a failed hand-over");
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The day view asked for the fuzzed target without an Origin: the switch is never flipped, the
// answer is one the routes give, and a page runs its own script only, whatever the title holds.
void day_view(std::string_view target, std::uint8_t mode) {
  const auto path = trellivo::decode_target_path(target);
  if (!path || !trellivo::is_day_route(*path)) return;
  static trellivo::Line_writer quiet([](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; });
  static trellivo::Logger log(quiet);
  constexpr std::int64_t noon = 1773144000;  // 2026-03-10 12:00 UTC
  TRVX::Event title;
  title.Timestamp_s = noon - 3600;
  title.Duration_s = 1800;
  title.App_name = std::string(target);
  title.Doc_name = std::string(target);
  bool switched = false;
  const trellivo::Frontend_ports ports{
      .read_session = [] { return trellivo::Session_view{}; },
      .set_session = [](const std::string&, std::uint64_t) {},
      .reconnect = [] { return false; },
      .register_listener_close = [](std::function<void()>) {},
      .web_app_address = [] { return std::string("https://app.trellivo.com/app.html"); },
      .www_path = "",
      .log = log,
      .read_day = [&](std::int64_t, std::int64_t) {
        return trellivo::dayview::Day_record{.activities = {{title, (mode & 8) != 0}}, .gaps = {},
                                             .state = trellivo::dayview::Program_state{}};
      },
      .set_paused = [&](bool) { switched = true; },
      .now = [] { return noon; },
  };
  trellivo::Http_request request{(mode & 4) ? boost::beast::http::verb::post : boost::beast::http::verb::get,
                                 std::string(target), 11};
  request.set(boost::beast::http::field::host, "127.0.0.1:18357");
  if (mode & 16) request.set(trellivo::switch_header, trellivo::switch_header_value);
  const auto answer = trellivo::answer_day_request(request, *path, ports, 18357);
  require(!switched, "the switch flipped without an Origin");
  const auto status = static_cast<unsigned>(answer.status);
  require(status == 200 || status == 400 || status == 403 || status == 404 || status == 405,
          "a status the day view never gives");
  if (status == 200 && answer.content_type.starts_with("text/html")) {
    const bool content = path->ends_with("/content");
    require(count(answer.body, "<script") == (content ? 0u : 1u), "a script the page did not write");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto mode = data[0];
  path_checks(text);
  host_and_origin_checks(text);
  exchange(text, (mode & 1) != 0, (mode & 2) != 0);
  day_view(text, mode);
  (void)trellivo::printable_bytes(text);
  return 0;
}
