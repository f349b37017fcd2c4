// A stand-in program for the browser tests: the front end on its product port, with a session
// in memory whose `reconnect` accepts one known id.
//
// usage: frontend_test_host <www folder> <accepted session id> [--day-view]
// With --day-view the clock stands at 2026-03-10 12:30 UTC and the day view reads a scripted
// morning; each line "add" on standard input adds an activity and answers "added", and every
// call of the pause switch prints "switch paused" or "switch resumed".
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "tests/frontend/fake_session_port.h"

namespace {

using namespace trellivo;

constexpr std::int64_t march_10 = 1773100800;  // 2026-03-10 00:00 UTC

std::int64_t at(int h, int m) { return march_10 + h * 3600 + m * 60; }

dayview::Day_activity activity(std::int64_t start, std::int64_t end, std::string app, std::uint16_t category,
                               std::string doc, bool waiting = false) {
  TRVX::Event e;
  e.Timestamp_s = start;
  e.Duration_s = end - start;
  e.End_s = end;
  e.Object_type = 3;
  e.App_cat_nb = category;
  e.App_name = std::move(app);
  e.Doc_name = std::move(doc);
  return {std::move(e), waiting};
}

// Several applications, an unmonitored one (sent without details), a stretch away, a pause,
// and the last two activities not yet sent.
dayview::Day_record scripted_morning() {
  return dayview::Day_record{
      .activities =
          {
              activity(at(8, 0), at(8, 45), "Editor", 5, "plan.md"),
              activity(at(8, 45), at(9, 15), "Browser", 1, "Release notes"),
              activity(at(9, 30), at(10, 30), "Editor", 5, "main.cpp"),
              activity(at(10, 30), at(10, 40), "", 0, ""),
              activity(at(11, 0), at(11, 20), "Mail", 3, "Inbox", true),
              activity(at(11, 20), at(11, 50), "Browser", 1, "</svg><script>alert(1)</script>", true),
          },
      .gaps = {{at(9, 15), at(9, 30), dayview::Day_gap::Kind::away},
               {at(10, 40), at(11, 0), dayview::Day_gap::Kind::paused}},
      .state = dayview::Program_state{.online = true, .paused_since = std::nullopt, .waiting = 2},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "--day-view")) {
    std::fprintf(stderr, "usage: frontend_test_host <www folder> <accepted session id> [--day-view]\n");
    return 2;
  }
  std::uint64_t accepted = 0;
  const std::string_view id_text = argv[2];
  std::from_chars(id_text.data(), id_text.data() + id_text.size(), accepted);
  testing::Fake_session_port fake(logger(), std::string(argv[1]));
  fake.on_reconnect([accepted](const Session_view& session) { return session.Id == accepted; });
  if (argc == 4) {
    fake.set_now(at(12, 30));
    fake.set_day(scripted_morning());
    fake.on_switch([](bool paused) {
      std::printf("switch %s\n", paused ? "paused" : "resumed");
      std::fflush(stdout);
    });
    std::thread([&fake] {
      for (std::string line; std::getline(std::cin, line);) {
        if (line != "add") continue;
        fake.add_activity(activity(at(11, 50), at(12, 10), "Chat", 2, "Team chat", true));
        std::printf("added\n");
        std::fflush(stdout);
      }
    }).detach();
  }
  Frontend_ports ports = fake.ports();
  run_FE(ports, Frontend_limits{.on_listening = [](std::uint16_t port) {
                                  std::printf("listening on %u\n", static_cast<unsigned>(port));
                                  std::fflush(stdout);
                                }});
  return 0;
}
