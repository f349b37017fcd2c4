// Restarts are paced: a quick succession of restarts waits longer and longer before dialing.
#include "trellivo/link/restart_pacing.h"

#include "link_fixture.h"

namespace trellivo::link::testing {
namespace {

TEST(Restart_pacing_test, QuickRestartsDoubleTheWaitUpToFiveMinutes) {
  constexpr std::int64_t now = 1'000'000;
  struct Case {
    std::string inherited;
    std::int64_t wait;
  };
  const Case cases[] = {
      {"", 0},                                  // not started by a restart
      {std::to_string(now - 60) + ":0", 0},     // the predecessor could dial a minute ago
      {std::to_string(now - 59) + ":0", 5},     // a quick first restart
      {std::to_string(now - 3) + ":5", 10},
      {std::to_string(now - 3) + ":160", 300},
      {std::to_string(now - 3) + ":300", 300},  // never longer than five minutes
      {std::to_string(now - 600) + ":300", 0},  // a link that held for long starts afresh
      {"garbage", 5},                           // unreadable: treated as a quick restart
      {"12:x", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inherited);
    const auto pacing = pacing_at_start(c.inherited, now);
    EXPECT_EQ(pacing.wait_s, c.wait);
    EXPECT_EQ(pacing.dial_from_s, now + c.wait);
  }
  EXPECT_EQ(restart_state({10, 1234}), "1234:10");
  // What one process hands on, the next reads back.
  const auto first = pacing_at_start("", now);
  const auto second = pacing_at_start(restart_state(first), now + 1);
  const auto third = pacing_at_start(restart_state(second), now + 7);
  EXPECT_EQ(second.wait_s, 5);
  EXPECT_EQ(third.wait_s, 10);
}

using Paced_link_test = Link_fixture;

TEST_F(Paced_link_test, AQuickRestartWaitsBeforeItsFirstDial) {
  env["TRELLIVO_RESTART_STATE"] = std::to_string(now.load() - 2) + ":0";
  save_session(accepted());
  server_answering(accepted());
  auto& l = make_link();
  l.load_session();
  l.connect_saved_session();
  ASSERT_TRUE(logged("INFO Restarted less than a minute after the previous start: waiting 5 s before connecting."))
      << (log.lines().empty() ? std::string("no lines") : log.lines().back()) << " " << l.pacing().wait_s << " "
      << l.session_id();
  tasks.join_all();  // the wait (not slept here) and its attempt, refused: the clock has not moved
  EXPECT_TRUE(dialer.dialed().empty());
  EXPECT_FALSE(l.reconnect());
  EXPECT_TRUE(dialer.dialed().empty());
  now += 5;
  EXPECT_TRUE(l.reconnect());
  EXPECT_EQ(dialer.dialed().size(), 1u);
}

}  // namespace
}  // namespace trellivo::link::testing
