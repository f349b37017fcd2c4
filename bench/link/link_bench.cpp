// Loopback figures for the link: from reconnect to "Connected" (dial, trust store, handshake,
// version check, session file, five streams), and from a finished activity on the queue to the
// reference server having stored its Event.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "quic/listener.h"
#include "server/pki.h"
#include "server/serve.h"
#include "server/store.h"
#include "tests/link/link_doubles.h"
#include "tests/tracking/log_capture.h"
#include "trellivo/link/server_link.h"

namespace {

using namespace trellivo;
using namespace trellivo::link;
using namespace trellivo::link::testing;
namespace fs = std::filesystem;

struct Loopback_server {
  Loopback_server() {
    dir = fs::temp_directory_path() / ("trellivo-link-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
    store = std::move(*server::open_sqlite_store((dir / "server.db").string()));
    server::Stored_session s;
    s.id = 42;
    (void)store->create_session(s);
    auto pki = *server::ensure_pki(dir.string(), {"localhost", "127.0.0.1"});
    ::setenv("TRELLIVO_EXTRA_CA_FILE", pki.ca_certificate.c_str(), 1);
    quic::Listen_options o;
    o.certificate_file = pki.server.certificate;
    o.key_file = pki.server.key;
    listener = std::move(*quic::Listener::listen("127.0.0.1:0", o));
    settings.server_text = "localhost";
    settings.minimum_client_version = 0x1000000000000;
    thread = std::thread([this] { server::serve_connections(*listener, *store, settings, log.logger(), stop); });
  }
  ~Loopback_server() {
    stop = true;
    thread.join();
    fs::remove_all(dir);
  }
  // The session's watermark: the newest event start stored (one row, not the whole table).
  std::int64_t stored_watermark() { return (*store->find_session(42))->last_act_update_tstp; }

  fs::path dir;
  std::unique_ptr<server::Store> store;
  std::unique_ptr<quic::Listener> listener;
  server::Server_settings settings;
  trellivo::testing::Log_capture log;
  std::atomic<bool> stop{false};
  std::thread thread;
};

Loopback_server& server_once() {
  static Loopback_server s;
  return s;
}

// A link wired to the real QUIC dialer; the menu, store and process are doubles.
struct Bench_link {
  Bench_link() {
    auto& s = server_once();
    const std::string port = std::to_string(s.listener->port());
    link = std::make_unique<Server_link>(Link_ports{
        .queues = {act_q, apps_q, docs_q, favs_q, notifs_q, tasks_q},
        .menu = {},
        .store = {.unsent_after = [this](std::uint64_t after) { return kept.unsent_after(after); },
                  .confirm = [this](std::int64_t w, bool durable) { kept.confirm(w, durable); }},
        .process = {.executable_path = [] { return std::expected<std::string, Error>("trellivo"); },
                    .start = [](const std::string&, const std::vector<Env_var>&) { return std::expected<void, Error>(); },
                    .exit = [](int) {}},
        .dialer = *dialer,
        .notifier = notifier,
        .translations = translations,
        .log = log.logger(),
        .std_log = log.logger().writer(),
        .watermark = watermark,
        .now_s = [] { return std::int64_t{1'700'000'000}; },
        .get_env = [port](std::string_view name) -> std::string {
          if (name == "TRV_server") return "localhost";
          if (name == "TRV_port") return port;
          return "";
        },
        .update_address = "https://app.test/download",
        .start_task = [this](std::function<void()> job) { tasks.start(std::move(job)); },
        .print_line = [](std::string_view) {},
    });
    link->set_installation({(s.dir / "data").string() + "/", s.dir.string(), "hw-bench"});
    link->set_session_login("", 42);
    link->start_sending_tasks();
  }
  ~Bench_link() {
    link->disconnect();
    tasks.join_all();
    link.reset();
  }

  std::unique_ptr<Dialer> dialer = make_server_dialer();
  Bounded_queue<QARTA::Window_info> act_q{1000};
  Bounded_queue<TRVX::Apps_list> apps_q{100};
  Bounded_queue<TRVX::Doc> docs_q{100};
  Bounded_queue<TRVX::Favorite> favs_q{100};
  Bounded_queue<TRVX::Notification> notifs_q{100};
  Bounded_queue<TRVX::Project> tasks_q{100};
  Recording_notifier notifier;
  Translations translations;
  trellivo::testing::Log_capture log;
  Kept_activities kept;
  std::atomic<std::int64_t> watermark{0};
  Task_group tasks;
  std::unique_ptr<Server_link> link;
};

void BM_ReconnectToConnected(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench_link>();
    state.ResumeTiming();
    if (!bench->link->reconnect()) state.SkipWithError("reconnect failed");
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReconnectToConnected)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_FinishedActivityToStoredEvent(benchmark::State& state) {
  Bench_link bench;
  if (!bench.link->reconnect()) state.SkipWithError("reconnect failed");
  auto& s = server_once();
  // Later than anything the server holds, or the link would take them for sent already.
  static std::int64_t start = 2'000'000'000;
  for (auto _ : state) {
    QARTA::Window_info a;
    a.Timestamp = ++start;
    a.Duration = 5;
    a.Curated_title = "bench";
    a.Owner.emplace().Name = "Editor";
    bench.kept.add(a);
    bench.act_q.put(a);
    while (s.stored_watermark() != a.Timestamp) std::this_thread::yield();
  }
}
BENCHMARK(BM_FinishedActivityToStoredEvent)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
