// What away detection adds to a poll: one idle-time read from the desktop (needs DISPLAY on
// Linux) and the watch's own work around it.
#include <benchmark/benchmark.h>

#include "base/line_writer.h"
#include "trellivo/platform/idle_time.h"
#include "trellivo/tracking/away_watch.h"

namespace {

void BM_idle_time_read(benchmark::State& state) {
  auto idle = trellivo::make_idle_time();
  if (!idle) {
    state.SkipWithError(("no idle time here: " + idle.error().text).c_str());
    return;
  }
  for (auto _ : state) {
    auto reading = (*idle)->read();
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(BM_idle_time_read);

void BM_away_watch_before_sample(benchmark::State& state) {
  trellivo::Line_writer writer([](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; });
  trellivo::Logger log(writer);
  trellivo::Bounded_queue<QARTA::Window_info> acts(1000);
  trellivo::Bounded_queue<TRVX::Doc> docs(100);
  trellivo::Tracker tracker(trellivo::Tracker_ports{
      .act_stream_writes = acts,
      .docs_stream_writes = docs,
      .now = [] { return std::int64_t{0}; },
      .is_offline = [] { return false; },
      .reconnect = [] {},
      .is_a_monitored_app = [](const QARTA::Window_info&) { return true; },
      .log = log,
  });
  std::chrono::milliseconds clock{1'000'000'000};
  trellivo::Away_watch watch(trellivo::Away_watch_ports{
      .tracker = tracker,
      .read_idle = []() -> std::expected<trellivo::Idle_reading, trellivo::Error> {
        return trellivo::Idle_reading{.since_input = std::chrono::seconds(2)};
      },
      .wall_now = [&] { return clock += std::chrono::seconds(1); },
      .steady_now = [&] { return clock; },
      .log = log,
  });
  for (auto _ : state) benchmark::DoNotOptimize(watch.before_sample());
}
BENCHMARK(BM_away_watch_before_sample);

}  // namespace

BENCHMARK_MAIN();
