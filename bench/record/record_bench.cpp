// The local record: what handing an activity over costs the tracker, what the writer takes per
// activity, and reading one day out of 30 full ones.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "base/logger.h"
#include "trellivo/record/local_record.h"

namespace {

using namespace trellivo;

constexpr std::int64_t t0 = 1'781'000'000;
constexpr std::int64_t day_s = 24 * 60 * 60;

QARTA::Window_info activity(std::int64_t start) {
  QARTA::Window_info a;
  a.Timestamp = start;
  a.Duration = 90;
  a.Title = "Quarterly report " + std::to_string(start) + " - Word";
  a.Curated_title = "Quarterly report " + std::to_string(start);
  a.URL = "C:\\Users\\someone\\Documents\\Quarterly report.docx";
  a.Is_monitored = true;
  a.Owner.emplace().Name = "Microsoft Word";
  return a;
}

struct Folder {
  Folder() {
    path = std::filesystem::temp_directory_path() / ("trellivo-record-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string data_path() const { return path.string() + "/"; }
  std::filesystem::path path;
};

std::unique_ptr<record::Local_record> open_record(const Folder& folder, std::size_t capacity) {
  const std::function<std::int64_t()> now = [] { return t0 + 31 * day_s; };
  const std::string data_path = folder.data_path();
  return std::make_unique<record::Local_record>(record::Local_record_ports{
      .log = logger(),
      .now = now,
      .open_store =
          [data_path, now] {
            return record::open_record_store(record::Record_place{.data_path = data_path, .now = now, .log = logger()});
          },
      .capacity = capacity,
  });
}

// The caller's side only: the writer drains in the background.
void BM_keep_hand_over(benchmark::State& state) {
  Folder folder;
  auto record = open_record(folder, 1'000'000);
  (void)record->flush(std::chrono::minutes(1));
  std::int64_t start = t0;
  for (auto _ : state) record->keep(activity(start += 100));
  (void)record->flush(std::chrono::minutes(10));
}
BENCHMARK(BM_keep_hand_over)->Iterations(20000);

// Hand-over and write, one activity at a time: the writer's cost per activity.
void BM_keep_written(benchmark::State& state) {
  Folder folder;
  auto record = open_record(folder, 1000);
  (void)record->flush(std::chrono::minutes(1));
  std::int64_t start = t0;
  for (auto _ : state) {
    record->keep(activity(start += 100));
    (void)record->flush(std::chrono::minutes(1));
  }
}
BENCHMARK(BM_keep_written)->UseRealTime();

// One day out of 30 days of `range(0)` activities a day, each with its gap.
void BM_read_day(benchmark::State& state) {
  Folder folder;
  {
    auto record = open_record(folder, 1'000'000);
    const std::int64_t per_day = state.range(0);
    for (std::int64_t day = 1; day <= 30; ++day) {
      std::vector<QARTA::Window_info> loaded;
      for (std::int64_t i = 0; i < per_day; ++i) loaded.push_back(activity(t0 + day * day_s + i * 100));
      record->keep_all(std::move(loaded));
      record->note_gap({.start_s = t0 + day * day_s + 50'000, .end_s = t0 + day * day_s + 53'600});
    }
    (void)record->flush(std::chrono::minutes(10));
  }
  auto record = open_record(folder, 1000);
  (void)record->flush(std::chrono::minutes(1));
  std::size_t read = 0;
  for (auto _ : state) {
    const auto day = record->read_day(t0 + 15 * day_s, t0 + 16 * day_s);
    read = day.activities.size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["activities"] = static_cast<double>(read);
}
BENCHMARK(BM_read_day)->Arg(300)->Arg(800)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
