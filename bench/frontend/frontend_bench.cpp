// The front end over loopback: small static files on one keep-alive connection, and whole
// "/ws" exchanges (connect, upgrade, one message, answer, close). Fixed iteration counts keep a
// run bounded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/frontend/loopback_client.h"

namespace {

using namespace trellivo;
using namespace trellivo::testing;

// Lines go nowhere: the benchmark measures serving, not the console.
Line_writer quiet_writer([](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; });
Logger quiet_log(quiet_writer);

struct Served {
  std::filesystem::path www = std::filesystem::temp_directory_path() / "trellivo-frontend-bench";
  Fake_session_port fake{quiet_log, (www / "").string()};
  std::unique_ptr<Running_frontend> frontend;

  Served() {
    std::filesystem::create_directories(www);
    std::ofstream(www / "small.css") << std::string(512, 'a');
    frontend = std::make_unique<Running_frontend>(fake);
  }
  ~Served() {
    frontend.reset();
    std::filesystem::remove_all(www);
  }
};

Served& served() {
  static Served s;
  return s;
}

void BM_static_small_file(benchmark::State& state) {
  net::io_context io;
  auto socket = connect_loopback(io, served().frontend->port);
  beast::flat_buffer buffer;
  http::request<http::empty_body> request{http::verb::get, "/small.css", 11};
  request.set(http::field::host, "127.0.0.1");
  for (auto _ : state) {
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result() != http::status::ok) state.SkipWithError("not served");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_static_small_file)->Iterations(20000)->UseRealTime();

void BM_websocket_exchange(benchmark::State& state) {
  for (auto _ : state) {
    const auto out = ws_exchange(served().frontend->port, {.messages = {"srv/0"}, .binary = false, .origin = {}});
    if (out.answer != "-") state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_websocket_exchange)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
