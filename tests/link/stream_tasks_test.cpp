// The stream tasks: activities out as Events in order, content records in, and the failures
// that take the link offline.
#include "link_fixture.h"
#include "trellivo/link/event_from_activity.h"

namespace trellivo::link::testing {
namespace {

class Stream_tasks_test : public Link_fixture {
 protected:
  // Online with a server whose reply sets the watermark to `server_watermark`.
  std::shared_ptr<Server_side> online(std::int64_t server_watermark = 500) {
    save_session(accepted());
    TRVX::Session reply = accepted();
    reply.Last_act_update_tstp = server_watermark;
    auto server = server_answering(reply);
    auto& l = make_link();
    l.load_session();
    EXPECT_TRUE(l.reconnect());
    for (int s = 1; s < 6; ++s) EXPECT_TRUE(eventually([&] { return server->stream(s).frame_count() == 1; }));
    return server;
  }
  std::vector<TRVX::Event> events(Server_side& server) {
    auto bodies = server.stream(0).frames();
    std::vector<TRVX::Event> out;
    for (std::size_t i = 1; i < bodies.size(); ++i) {
      TRVX::Event e;
      EXPECT_TRUE(e.Unmarshal(bodies[i]));
      out.push_back(e);
    }
    return out;
  }
  std::vector<std::int64_t> starts(Server_side& server) {
    std::vector<std::int64_t> out;
    for (const auto& e : events(server)) out.push_back(e.Timestamp_s);
    return out;
  }
  // What the tracker does with a finished activity: into the store, then onto the queue.
  void finish(const QARTA::Window_info& a) {
    store.add(a);
    act_q.put(a);
  }
};

TEST(Event_from_activity_test, MapsTheActivityFields) {
  QARTA::Window_info a;
  a.Timestamp = 1000;
  a.Duration = 30;
  a.App_cat_nb = 65537;
  a.Owner.emplace().Name = "Editor";
  a.URL = "https://example.test/x";
  a.Curated_title = "Plan";
  a.Title = "Plan - Editor";
  const auto e = event_from_activity(a);
  EXPECT_EQ(e.Timestamp_s, 1000);
  EXPECT_EQ(e.Duration_s, 30);
  EXPECT_EQ(e.End_s, 1030);
  EXPECT_EQ(e.Object_type, 3);
  EXPECT_EQ(e.App_cat_nb, 1);
  EXPECT_EQ(e.App_name, "Editor");
  EXPECT_EQ(e.URL, "https://example.test/x");
  EXPECT_EQ(e.Doc_name, "Plan");
  EXPECT_EQ(e.Ext_id, "");
  EXPECT_EQ(e.Doc_id, 0u);
  a.App_cat_nb = 70000;
  a.Owner.reset();
  EXPECT_EQ(event_from_activity(a).App_cat_nb, 4464);
  EXPECT_EQ(event_from_activity(a).App_name, "");
}

TEST_F(Stream_tasks_test, AFinishedActivityGoesOutAsAnEventAndAdvancesTheWatermark) {
  auto server = online();
  auto a = activity(1000, 30, "Plan");
  a.App_cat_nb = 65537;
  finish(a);
  ASSERT_TRUE(eventually([&] { return server->stream(0).frame_count() == 2; }));
  const auto sent = events(*server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], event_from_activity(a));
  EXPECT_EQ(sent[0].App_cat_nb, 1);
  ASSERT_TRUE(eventually([&] { return watermark.load() == 1000; }));
  EXPECT_TRUE(logged("DEBUG Writing object size to act stream. Size: "));
}

TEST_F(Stream_tasks_test, KeptActivitiesAreResentOldestFirstAndNoneTwice) {
  for (std::int64_t start : {900, 1000, 1100, 1200}) store.add(activity(start, 10));
  save_session(accepted());
  TRVX::Session reply = accepted();
  reply.Last_act_update_tstp = 1000;
  auto side = dialer.prepare();
  servers.push_back(side);
  auto& l = make_link();
  l.load_session();
  std::thread attempt([&] { l.reconnect(); });
  ASSERT_TRUE(eventually([&] { return side->opened() == 1; }));
  // Finished while the handshake runs: its sending task holds it until the link is online.
  finish(activity(1300, 10));
  side->stream(0).send(framed_record(reply));
  attempt.join();
  ASSERT_TRUE(eventually([&] { return starts(*side).size() >= 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(starts(*side), (std::vector<std::int64_t>{1100, 1200, 1300}));
  EXPECT_EQ(watermark.load(), 1300);

  // Taken again later (an older one finished, say, before a restart): nothing is sent twice.
  act_q.put(activity(1200, 10));
  finish(activity(1400, 10));
  ASSERT_TRUE(eventually([&] { return starts(*side).size() == 4; }));
  EXPECT_EQ(starts(*side), (std::vector<std::int64_t>{1100, 1200, 1300, 1400}));
}

// Activities go out in the order they finished, each once, whatever the clock said: a clock set
// back starts them below the server's watermark, one set forward leaves a gap; neither holds one
// back, sends one twice or puts a negative length on the wire.
TEST_F(Stream_tasks_test, AClockSteppedBackOrForwardLosesAndDoublesNothing) {
  auto server = online(5000);
  const struct {
    std::int64_t start, length;
  } finished[] = {
      {6000, 30},    // after the watermark
      {4000, 20},    // the clock set back below it
      {6000, 10},    // the same second as an earlier one
      {4020, -100},  // set back again while it ran
      {90000, 5},    // set forward
      {4040, 5},     // and back
  };
  for (const auto& f : finished) finish(activity(f.start, f.length, "w" + std::to_string(f.start)));
  ASSERT_TRUE(eventually([&] { return starts(*server).size() >= 6; }));
  // One more signal, as a later activity gives: nothing is written again.
  act_q.put({});
  finish(activity(90100, 5));
  ASSERT_TRUE(eventually([&] { return starts(*server).size() >= 7; }));
  std::this_thread::sleep_for(50ms);
  const auto sent = events(*server);
  ASSERT_EQ(sent.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(sent[i].Timestamp_s, finished[i].start) << i;
    EXPECT_EQ(sent[i].Duration_s, std::max<std::int64_t>(finished[i].length, 0)) << i;
    EXPECT_EQ(sent[i].End_s, sent[i].Timestamp_s + sent[i].Duration_s) << i;
  }
  EXPECT_TRUE(logged("ERROR Activity with a negative length sent with length 0. Start: 4020. Length: -100"));
  EXPECT_EQ(watermark.load(), 90100);
}

// The server's watermark confirms what it stored only when it moved since the saved session, and
// then up to the first kept activity that started in that second: the stream delivers in order.
TEST_F(Stream_tasks_test, TheServersWatermarkConfirmsOnlyWhenItMoved) {
  const struct {
    const char* what;
    std::int64_t saved, reply;
    std::vector<std::int64_t> sent;
    bool confirmed;
  } cases[] = {
      // 1000 stored, then the clock went back: 700 and 800 follow it in the store.
      {"moved to a kept start", 500, 1000, {700, 800, 1100}, true},
      {"not moved", 1000, 1000, {900, 1000, 700, 800, 1100}, false},
      {"moved to no kept start", 500, 950, {900, 1000, 700, 800, 1100}, true},
      {"moved back (a new account)", 2000, 1000, {700, 800, 1100}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.clear();
    for (std::int64_t start : {900, 1000, 700, 800, 1100}) store.add(activity(start, 10));
    TRVX::Session saved = accepted();
    saved.Last_act_update_tstp = c.saved;
    save_session(saved);
    TRVX::Session reply = accepted();
    reply.Last_act_update_tstp = c.reply;
    auto server = server_answering(reply);
    auto& l = make_link();
    l.load_session();
    ASSERT_TRUE(l.reconnect());
    ASSERT_TRUE(eventually([&] { return starts(*server).size() >= c.sent.size(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(starts(*server), c.sent);
    EXPECT_EQ(store.confirmations().size(), c.confirmed ? 1u : 0u);
    if (c.confirmed) {
      EXPECT_EQ(store.confirmations()[0], std::make_pair(c.reply, true));
    }
    end_link();
  }
}

TEST_F(Stream_tasks_test, ActivitiesTakenOfflineAreDroppedAndStartOneReconnection) {
  save_session(accepted());
  TRVX::Session reply = accepted();
  reply.Last_act_update_tstp = 100;
  auto server = server_answering(reply);
  auto& l = make_link();
  l.load_session();
  finish(activity(2000, 5));
  finish(activity(2005, 5));
  ASSERT_TRUE(eventually([&] { return !l.is_offline(); }));
  ASSERT_TRUE(eventually([&] { return starts(*server).size() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(starts(*server), (std::vector<std::int64_t>{2000, 2005}));
  EXPECT_EQ(dialer.dialed().size(), 1u);
}

TEST_F(Stream_tasks_test, AWriteFailureOnTheControlStreamKeepsTheActivityAndRestarts) {
  auto server = online();
  server->stream(0).fail_write(2);  // the first Event's prefix
  finish(activity(1000, 30));
  ASSERT_TRUE(eventually([&] { return seen(exits).size() == 1; }));
  // Still kept: the next process sends it.
  ASSERT_EQ(store.kept().size(), 1u);
  EXPECT_EQ(store.kept()[0].Timestamp, 1000);
  EXPECT_TRUE(logged("ERROR Issue writing object size to act streamwrite failed <nil>"));
  EXPECT_EQ(seen(exits), std::vector<int>{0});
  EXPECT_EQ(watermark.load(), 500);
}

TEST_F(Stream_tasks_test, AWriteFailureOnAContentStreamRestarts) {
  auto server = online();
  server->stream(2).fail_write(2);
  docs_q.put(TRVX::Doc{});
  ASSERT_TRUE(eventually([&] { return seen(exits).size() == 1; }));
  EXPECT_TRUE(logged("ERROR Issue writing object size to docs_streamwrite failed <nil>"));
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(Stream_tasks_test, ReceivedRecordsReachTheirHandlers) {
  auto server = online();
  TRVX::Favorite alpha{.Project_id = 11, .Name = "Alpha"};
  TRVX::Favorite beta{.Project_id = 22, .Name = "Beta"};
  auto two = framed_record(alpha);
  const auto second = framed_record(beta);
  two.insert(two.end(), second.begin(), second.end());
  server->stream(3).send(two);  // two frames in one read

  TRVX::Apps_list three;
  for (const char* name : {"Word", "Excel", "Code"}) three.Apps_info.push_back(TRVX::App_info{.App_name = name, .App_cat_nb = 3});
  server->stream(1).send(framed_record(three));
  server->stream(1).send(framed_record(TRVX::Apps_list{}));

  server->stream(2).send(framed_record(TRVX::Doc{.Id = 7, .Name = "old"}));
  server->stream(2).send(framed_record(TRVX::Doc{.Id = 7, .Name = "new"}));
  server->stream(5).send(framed_record(TRVX::Project{.Id = 9, .Name = "Review"}));
  server->stream(4).send(framed_record(TRVX::Notification{.Event_type = 2}));
  server->stream(0).send(framed_record(TRVX::Event{.Doc_name = "Quarterly report"}));

  ASSERT_TRUE(eventually([&] { return seen(favs).size() == 2 && seen(apps_lists).size() == 2; }));
  EXPECT_EQ(seen(favs)[0].Name, "Alpha");
  EXPECT_EQ(seen(favs)[1].Name, "Beta");
  EXPECT_EQ(seen(favs)[1].Project_id, 22u);
  // An empty list leaves the previous one in force.
  EXPECT_EQ(seen(apps_lists)[1].Apps_info.size(), 3u);
  ASSERT_TRUE(eventually([&] { return link->docs_by_id().size() == 1 && link->docs_by_id().at(7).Name == "new"; }));
  ASSERT_TRUE(eventually([&] { return seen(projects).size() == 1; }));
  EXPECT_EQ(seen(projects)[0].Name, "Review");
  ASSERT_TRUE(eventually([&] { return seen(working_on).size() == 1; }));
  EXPECT_EQ(seen(working_on)[0].Doc_name, "Quarterly report");
  EXPECT_TRUE(seen(exits).empty());
}

TEST_F(Stream_tasks_test, FramesBehindTheSessionReplyAreHandledByTheControlStreamTask) {
  save_session(accepted());
  auto side = dialer.prepare();
  servers.push_back(side);
  auto bytes = framed_record(accepted());
  const auto event = framed_record(TRVX::Event{.Doc_name = "Budget"});
  bytes.insert(bytes.end(), event.begin(), event.end());
  side->stream(0).send(bytes);
  auto& l = make_link();
  l.load_session();
  ASSERT_TRUE(l.reconnect());
  ASSERT_TRUE(eventually([&] { return seen(working_on).size() == 1; }));
  EXPECT_EQ(seen(working_on)[0].Doc_name, "Budget");
}

TEST_F(Stream_tasks_test, AnEmptyFrameOnAContentStreamIsLoggedAndReadingGoesOn) {
  auto server = online();
  server->stream(1).send(framed({}));
  server->stream(1).send(framed_record(TRVX::Apps_list{.Apps_info = {TRVX::App_info{.App_name = "Word"}}}));
  ASSERT_TRUE(eventually([&] { return seen(apps_lists).size() == 1; }));
  EXPECT_TRUE(logged("ERROR Issue reading object from apps_stream for TRVS update. Size=4"));
  EXPECT_TRUE(seen(exits).empty());
}

TEST_F(Stream_tasks_test, AnEmptyFrameOnTheControlStreamRestarts) {
  auto server = online();
  server->stream(0).send(framed({}));
  ASSERT_TRUE(eventually([&] { return seen(exits).size() == 1; }));
  EXPECT_TRUE(logged("ERROR Issue reading object from stream for TRVS update. Size=4"));
}

TEST_F(Stream_tasks_test, AFrameThatDoesNotDecodeRestartsInsteadOfEndingTracking) {
  for (int s : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(s);
    TearDown();
    SetUp();
    exits.clear();
    auto server = online();
    server->stream(s).send(framed({0x00, 0x05}));  // a field whose value never ends
    ASSERT_TRUE(eventually([&] { return seen(exits).size() == 1; }));
    EXPECT_EQ(seen(exits), std::vector<int>{0});
    EXPECT_TRUE(logged("ERROR Issue decoding object from "));
    EXPECT_TRUE(server->stream(s).closed());
  }
}

TEST_F(Stream_tasks_test, AStreamTheServerEndsTakesTheLinkOffline) {
  auto server = online();
  server->stream(3).end();
  ASSERT_TRUE(eventually([&] { return seen(exits).size() == 1; }));
  EXPECT_TRUE(logged("ERROR Issue reading object size from stream. Err=EOF"));
}

TEST_F(Stream_tasks_test, TaskCountersArePrintedAsTasksStartAndEnd) {
  auto server = online();
  const auto count = [&](std::string_view start) {
    const auto lines = seen(counter_lines);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  ASSERT_TRUE(eventually([&] { return seen(counter_lines).size() == 12; }));
  EXPECT_EQ(count("serve_act_stream_writes. listeners_counter:  "), 1);
  EXPECT_EQ(count("serve_TRVS_udp. serve_counter:  "), 1);
  const auto lines = seen(counter_lines);
  // Six receiving tasks, counted in one after another.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(". serve_counter:  6\n"); }), 1);
  server->stream(3).end();
  // The favourites task counts itself out when its stream ends.
  ASSERT_TRUE(eventually([&] { return count("serve_TRVS_favs. serve_counter:  ") == 2; }));
}

}  // namespace
}  // namespace trellivo::link::testing
