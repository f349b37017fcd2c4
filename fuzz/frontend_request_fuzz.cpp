// Arbitrary bytes into the front end's own request handling: the request path's decoding and
// checks, the Host and Origin checks, the web-app address and its origin, and the one-message
// exchange on "/ws". The HTTP and WebSocket parsing below them is Beast's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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
  };
  const auto answer = trellivo::answer_session_message(message, ports);
  if (!answer) return;
  require(*answer == "-" || *answer == "0" || *answer == "srv.example:443/42", "an answer the exchange never gives");
  require(!reconnected || (*answer == "0" && dial_succeeds), "an answer to a failed hand-over");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto mode = data[0];
  path_checks(text);
  host_and_origin_checks(text);
  exchange(text, (mode & 1) != 0, (mode & 2) != 0);
  (void)trellivo::printable_bytes(text);
  return 0;
}
