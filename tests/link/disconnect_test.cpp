// Going offline: streams closed in order, the listener closed, the program started again.
#include "link_fixture.h"

namespace trellivo::link::testing {
namespace {

using Disconnect_test = Link_fixture;

TEST_F(Disconnect_test, WhileOfflineNothingHappens) {
  auto& l = make_link();
  l.disconnect();
  EXPECT_TRUE(titles.empty());
  EXPECT_TRUE(restarts.empty());
  EXPECT_TRUE(exits.empty());
}

TEST_F(Disconnect_test, ClosesTheStreamsAndTheListenerThenRestartsWithThePacingState) {
  save_session(accepted());
  auto server = server_answering(accepted());
  auto& l = make_link();
  l.load_session();
  ASSERT_TRUE(l.reconnect());
  bool listener_closed = false;
  l.set_listener_close([&] { listener_closed = true; });
  l.disconnect();

  EXPECT_TRUE(l.is_offline());
  EXPECT_EQ(seen(online_items), (std::vector<bool>{true, false}));
  for (int s = 0; s < 6; ++s) EXPECT_TRUE(server->stream(s).closed()) << s;
  EXPECT_TRUE(server->closed());
  EXPECT_TRUE(listener_closed);
  const auto t = seen(titles);
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[t.size() - 2], "Offline");
  EXPECT_EQ(t.back(), "Restarting...");
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0].program, "/opt/trellivo/bin/trellivo");
  ASSERT_EQ(restarts[0].env.size(), 1u);
  EXPECT_EQ(restarts[0].env[0].name, "TRELLIVO_RESTART_STATE");
  EXPECT_EQ(restarts[0].env[0].value, restart_state(l.pacing()));
  EXPECT_EQ(seen(exits), std::vector<int>{0});
  EXPECT_TRUE(logged("INFO Disconnecting."));
  EXPECT_TRUE(logged("INFO Switching to offline mode."));
  EXPECT_TRUE(logged("Restarting..."));

  // The process would have ended; a second call finds the link offline.
  l.disconnect();
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(Disconnect_test, SeveralFailingStreamsRestartOnce) {
  save_session(accepted());
  auto server = server_answering(accepted());
  auto& l = make_link();
  l.load_session();
  ASSERT_TRUE(l.reconnect());
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { l.disconnect(); });
  for (auto& c : callers) c.join();
  EXPECT_EQ(restarts.size(), 1u);
  EXPECT_EQ(seen(exits), std::vector<int>{0});
}

}  // namespace
}  // namespace trellivo::link::testing
