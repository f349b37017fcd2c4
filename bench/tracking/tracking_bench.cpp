// Cost of one poll in the tracker, and of loading a large unsent-activity file at start-up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "trellivo/tracking/monitored_apps.h"
#include "trellivo/tracking/tracker.h"
#include "trellivo/tracking/unsent_activities.h"

namespace trellivo {
namespace {

Line_writer& quiet_writer() {
  static Line_writer writer([](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; });
  return writer;
}

std::string probe_line(int window) {
  const std::string title = "Quarterly report " + std::to_string(window) + ".docx - Word";
  return R"({"Title":")" + title + R"(","Curated_title":"Quarterly report )" + std::to_string(window) +
         R"(","Doc":"Quarterly report.docx","URL":"C:/Users/someone/Documents/Quarterly report.docx",)"
         R"("Owner":{"Name":"Word","Bundle":"","Path":"/Device/HarddiskVolume3/Program Files/Microsoft Office/root/Office16/WINWORD.EXE","Pid":4312},)"
         R"("App_cat_nb":8})"
         "\n";
}

TRVX::Apps_list monitored_list() {
  TRVX::Apps_list list;
  for (int i = 0; i < 30; ++i) list.Apps_info.push_back(TRVX::App_info{"App " + std::to_string(i), 3, 0});
  list.Apps_info.push_back(TRVX::App_info{"*", 1, 0});
  list.Apps_info.push_back(TRVX::App_info{"Word", 8, 0});
  return list;
}

// Decode + classify + tracker for one sample. `switch_every` polls a new window comes to the
// front (0: the same window all along), so promotions, sends and their log lines are included.
void BM_process_win_info(benchmark::State& state) {
  const int switch_every = static_cast<int>(state.range(0));
  Logger log(quiet_writer());
  Monitored_apps apps(log, {});
  const auto list = monitored_list();
  apps.udpate_monitored_apps(&list);
  Bounded_queue<QARTA::Window_info> acts(1000);
  Bounded_queue<TRVX::Doc> docs(100);
  std::int64_t now = 1'781'000'000;
  Tracker tracker(Tracker_ports{.act_stream_writes = acts,
                                .docs_stream_writes = docs,
                                .now = [&] { return now; },
                                .is_offline = [] { return false; },
                                .reconnect = [] {},
                                .is_a_monitored_app = [&](const QARTA::Window_info& w) { return apps.is_a_monitored_app(w); },
                                .log = log,
                                .start_task = {}});
  std::vector<std::string> lines;
  for (int w = 0; w < 16; ++w) lines.push_back(probe_line(w));
  std::int64_t poll = 0;
  for (auto _ : state) {
    const auto window = switch_every == 0 ? 0 : (poll / switch_every) % lines.size();
    tracker.process_win_info(lines[window]);
    ++poll;
    ++now;
    if (acts.size() > 900) {
      while (acts.size() > 0) (void)acts.take();
    }
    while (docs.size() > 0) (void)docs.take();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_process_win_info)->Arg(0)->Arg(7);

QARTA::Window_info stored_activity(std::int64_t start) {
  QARTA::Window_info w;
  w.Timestamp = start;
  w.Duration = 73;
  w.Title = "Quarterly report " + std::to_string(start) + ".docx - Word";
  w.Curated_title = "Quarterly report " + std::to_string(start);
  w.Doc = "Quarterly report.docx";
  w.URL = "C:/Users/someone/Documents/Quarterly report.docx";
  w.Owner.emplace();
  w.Owner->Name = "Word";
  w.Owner->Path = "/Device/HarddiskVolume3/Program Files/Microsoft Office/root/Office16/WINWORD.EXE";
  w.Owner->Pid = 4312;
  w.App_cat_nb = 8;
  w.Is_monitored = true;
  return w;
}

std::filesystem::path bench_folder() {
  std::random_device random;
  auto folder = std::filesystem::temp_directory_path() / ("trellivo-bench-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::uint8_t> activities_file(int records) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < records; ++i) {
    const auto encoded = stored_activity(1'700'000'000 + i).MarshalBinary().value();
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  }
  return bytes;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Start-up's load of "activities.bin". The watermark decides how much of the file is outstanding:
// all of it (the file is left as it is), or half (the file is rewritten with that half).
void BM_load_unsent_activities(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const bool compacting = state.range(1) != 0;
  const auto folder = bench_folder();
  const auto bytes = activities_file(records);
  Logger log(quiet_writer());
  std::atomic<std::int64_t> watermark{compacting ? 1'700'000'000 + records / 2 : 0};
  for (auto _ : state) {
    state.PauseTiming();
    write_file(folder / "activities.bin", bytes);
    state.ResumeTiming();
    Unsent_activities store(Unsent_activities_ports{.data_path = folder.string() + "/",
                                                    .watermark = watermark,
                                                    .now = [] { return std::int64_t{0}; },
                                                    .log = log});
    if (!store.get_activities_from_unsent_file()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(&store);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_load_unsent_activities)->Args({100'000, 0})->Args({100'000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trellivo

BENCHMARK_MAIN();
