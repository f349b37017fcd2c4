// Fills a server store with one working day of received events, the way a tray program would
// have sent them, and prints what its timeline page must show as one JSON line.
//
// usage: server_timeline_fixture DATA_DIR YYYY-MM-DD
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/store.h"
#include "server/timeline.h"

namespace {

using trellivo::server::Store;

struct App {
  const char* name;
  std::uint16_t category;
  std::vector<const char*> documents;
};

// Monitored applications with their documents; the music player is not monitored, so its
// events arrive stripped of their document.
const std::vector<App> apps{
    {"Code", 5, {"timeline.cpp - trellivo", "store.cpp - trellivo", "README.md - trellivo"}},
    {"Firefox", 1, {"Pull request #12 - review", "</svg><script>alert(1)</script>", "Release notes & \"changes\""}},
    {"LibreOffice Calc", 9, {"budget-2026.ods", "travel.ods"}},
    {"Thunderbird", 3, {"Inbox - work"}},
    {"Slack", 2, {"#team", "#random"}},
    {"Spotify", 13, {""}},
};

TRVX::Event event(std::int64_t start, std::int64_t duration, const App& app, const char* document) {
  TRVX::Event e;
  e.Timestamp_s = start;
  e.Duration_s = duration;
  e.End_s = start + duration;
  e.Object_type = 3;
  e.App_cat_nb = app.category;
  e.App_name = app.name;
  e.Doc_name = document;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: server_timeline_fixture DATA_DIR YYYY-MM-DD\n";
    return 2;
  }
  const std::string data = argv[1];
  const auto day = trellivo::dayview::local_day(argv[2]);
  if (!day) {
    std::cerr << day.error().message << "\n";
    return 2;
  }
  std::filesystem::create_directories(data);
  auto store = trellivo::server::open_sqlite_store(data + "/server.db");
  if (!store) {
    std::cerr << store.error().message() << "\n";
    return 1;
  }
  const std::int64_t midnight = day->start_s;
  constexpr std::int64_t minute = 60;
  std::vector<TRVX::Event> events;
  // Late work that began the evening before.
  events.push_back(event(midnight - 20 * minute, 45 * minute, apps[0], "store.cpp - trellivo"));
  // A morning and an afternoon of switching, with a lunch break between.
  unsigned seed = 12;
  for (const auto& [from, to] : {std::pair{9 * 60, 12 * 60}, std::pair{13 * 60, 17 * 60 + 30}}) {
    for (std::int64_t t = midnight + from * minute; t < midnight + to * minute;) {
      seed = seed * 1103515245u + 12345u;
      const App& app = apps[(seed >> 16) % apps.size()];
      const char* document = app.documents[(seed >> 8) % app.documents.size()];
      const std::int64_t length =
          std::min(20 + static_cast<std::int64_t>((seed >> 4) % (18 * minute)), midnight + to * minute - t);
      events.push_back(event(t, length, app, document));
      t += length;
    }
  }
  // A bar with nothing next to it: the one whose hover text the browser test reads.
  const auto sample = event(midnight + 12 * 60 * minute + 10 * minute, 25 * minute, apps[2], "budget-2026.ods");
  events.push_back(sample);

  std::set<std::string> names;
  for (const auto& e : events) {
    if (auto added = (*store)->add_event(1, e, e.End_s); !added) {
      std::cerr << added.error().message() << "\n";
      return 1;
    }
    names.insert(e.App_name);
  }
  const nlohmann::json expected{
      {"day", day->date},
      {"events", events.size()},
      {"apps", names},
      {"sample", {{"doc", sample.Doc_name}, {"duration", "00:25:00"}, {"from", "12:10:00"}}},
      {"hostile", apps[1].documents[1]},
  };
  std::cout << expected.dump() << "\n";
  return 0;
}
