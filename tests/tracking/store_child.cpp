// Starts the store on a data folder as the tray program does, says "loaded", makes one activity
// outstanding (when given its start), says "ready" and waits to be killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/logger.h"
#include "trellivo/tracking/unsent_activities.h"

int main(int argc, char** argv) {
  using namespace trellivo;
  if (argc != 2 && argc != 3) return 2;
  std::atomic<std::int64_t> watermark{0};
  Unsent_activities store(Unsent_activities_ports{.data_path = argv[1],
                                                  .watermark = watermark,
                                                  .now = [] { return std::int64_t{0}; },
                                                  .log = logger()});
  (void)store.get_or_create_unsent_activity_file();
  if (!store.get_activities_from_unsent_file()) return 3;
  std::fputs("loaded\n", stdout);

  if (argc == 3) {
    QARTA::Window_info activity;
    activity.Timestamp = std::stoll(argv[2]);
    activity.Duration = 30;
    activity.Title = "Quarterly report - Word";
    activity.Owner.emplace().Name = "Word";
    store.add_outstanding_activity(activity);
  }

  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
