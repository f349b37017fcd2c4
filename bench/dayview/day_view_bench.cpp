// A busy day in the tray's record: 30,000 activities of 1 to 5 seconds in 24 applications over
// 2,000 documents, every tenth of an unmonitored application, the last hundred not yet sent, and a
// break away or paused every 40 minutes. The live page, its content, and the version the page
// polls for.
#include <benchmark/benchmark.h>

#include "dayview/render_day.h"

namespace {

using namespace trellivo::dayview;

constexpr int busy_day_activities = 30000;

Day_record busy_day(std::int64_t start) {
  Day_record record;
  std::int64_t t = start + 7 * 3600;
  unsigned seed = 7;
  for (int i = 0; i < busy_day_activities; ++i) {
    seed = seed * 1103515245u + 12345u;
    TRVX::Event e;
    e.Timestamp_s = t;
    e.Duration_s = 1 + (seed >> 16) % 5;
    e.End_s = t + e.Duration_s;
    e.Object_type = 3;
    if ((seed >> 9) % 10 != 0) {
      const unsigned app = (seed >> 8) % 24;
      e.App_cat_nb = static_cast<std::uint16_t>(app % 26);
      e.App_name = "Application " + std::to_string(app);
      e.Doc_name = "document " + std::to_string((seed >> 4) % 2000) + " - a window title of usual length";
    }
    record.activities.push_back({std::move(e), i >= busy_day_activities - 100});
    t += record.activities.back().sent.Duration_s;
    if (i % 1500 == 1499) {
      record.gaps.push_back({t, t + 600, i % 3000 == 1499 ? Day_gap::Kind::away : Day_gap::Kind::paused});
      t += 600;
    }
  }
  record.state = Program_state{.online = true, .paused_since = std::nullopt, .waiting = 100};
  return record;
}

const Timeline_day& the_day() {
  static const Timeline_day day = [] {
    Timeline_day d{"2026-03-10", 1773100800, 1773100800 + 86400, {}};
    for (int h = 0; h <= 24; ++h) d.hours.push_back({d.start_s + h * 3600, h * 3600});
    return d;
  }();
  return day;
}

void BM_live_page_busy_day(benchmark::State& state) {
  const auto record = busy_day(the_day().start_s);
  const Page_options options{.heading = "Your day", .live = true, .previous_date = "2026-03-09", .next_date = ""};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto page = render_day_page(record, the_day(), options);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_live_page_busy_day)->Unit(benchmark::kMillisecond);

void BM_version_busy_day(benchmark::State& state) {
  const auto record = busy_day(the_day().start_s);
  for (auto _ : state) {
    auto version = day_version(record, the_day());
    benchmark::DoNotOptimize(version.data());
  }
}
BENCHMARK(BM_version_busy_day)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
