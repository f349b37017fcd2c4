// A busy day: 30,000 activities of 1 to 5 seconds over ten hours, in eight applications. The
// renderer alone, and the whole `timeline` command (store query, page, new file renamed over).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "server/commands.h"
#include "server/store.h"
#include "server/timeline.h"

namespace {

using namespace trellivo;

constexpr int busy_day_events = 30000;
const char* const busy_day = "2026-03-10";

std::vector<TRVX::Event> busy_day_events_from(std::int64_t start) {
  static const char* const apps[] = {"Code", "Firefox", "Slack", "Terminal", "Calc", "Writer", "Mail", "Files"};
  std::vector<TRVX::Event> events;
  std::int64_t t = start + 8 * 3600;
  unsigned seed = 7;
  for (int i = 0; i < busy_day_events; ++i) {
    seed = seed * 1103515245u + 12345u;
    TRVX::Event e;
    e.Timestamp_s = t;
    e.Duration_s = 1 + (seed >> 16) % 5;
    e.End_s = t + e.Duration_s;
    e.Object_type = 3;
    e.App_cat_nb = static_cast<std::uint16_t>((seed >> 8) % 8);
    e.App_name = apps[e.App_cat_nb];
    e.Doc_name = "document " + std::to_string((seed >> 4) % 200) + " - a window title of usual length";
    events.push_back(std::move(e));
    t += e.Duration_s;
  }
  return events;
}

void BM_render_busy_day(benchmark::State& state) {
  const auto day = dayview::local_day(busy_day);
  const auto events = busy_day_events_from(day->start_s);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto page = server::render_timeline(events, *day);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_render_busy_day)->Unit(benchmark::kMillisecond);

// The store is filled in one transaction on a connection of its own: the server's own path
// commits each event, which would make filling it the slow part of the benchmark.
void BM_timeline_command_busy_day(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("trellivo-timeline-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto database = (dir / "server.db").string();
  { auto store = server::open_sqlite_store(database); }
  const auto day = dayview::local_day(busy_day);
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO events (session_id, timestamp_s, duration_s, end_s, object_type, app_cat_nb, "
                     "app_name, doc_name) VALUES (1, ?, ?, ?, 3, ?, ?, ?)",
                     -1, &insert, nullptr);
  // Other days around it, so that the query has to pick the day out.
  for (const auto offset : {-86400, 0, 86400}) {
    for (const auto& e : busy_day_events_from(day->start_s + offset)) {
      sqlite3_bind_int64(insert, 1, e.Timestamp_s);
      sqlite3_bind_int64(insert, 2, e.Duration_s);
      sqlite3_bind_int64(insert, 3, e.End_s);
      sqlite3_bind_int64(insert, 4, e.App_cat_nb);
      sqlite3_bind_text(insert, 5, e.App_name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, e.Doc_name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  Line_writer writer{[](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; }};
  Logger log{writer};
  const std::atomic<bool> stop = true;
  const std::vector<std::string> args{"--data", dir.string(), "timeline", "--day", busy_day};
  for (auto _ : state) {
    std::ostringstream out;
    if (server::run_command(args, log, out, stop) != 0) state.SkipWithError("the command failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_timeline_command_busy_day)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
