// Going online: the handshake, the version check, the session file and the failure rows.
#include "link_fixture.h"
#include "tests/tracking/failing_files.h"

namespace trellivo::link::testing {
namespace {

using Reconnect_test = Link_fixture;

TEST_F(Reconnect_test, ASavedSessionGoesOnlineWithOneRequestPerContentStreamAndOneNotification) {
  TRVX::Session saved = accepted();
  saved.Last_p_a_r_update_tstp = 777;
  save_session(saved);
  TRVX::Session reply = accepted();
  reply.Last_act_update_tstp = 1234;
  auto server = server_answering(reply);
  auto& l = make_link();
  l.load_session();
  l.connect_saved_session();

  EXPECT_FALSE(l.is_offline());
  EXPECT_EQ(dialer.dialed(), std::vector<std::string>{"srv1:4433"});
  const auto requests = server->stream(0).records<TRVX::Reconnect_req>();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Session_id, 42u);
  EXPECT_EQ(requests[0].Client_type, "Windows");
  EXPECT_EQ(requests[0].Client_version, 0x100030001000Au);
  EXPECT_EQ(requests[0].Last_update_tstp, 777);
  EXPECT_EQ(requests[0].Hardware_id, "hw-1");
  // Each content stream carries exactly the empty record first.
  for (int s = 1; s < 6; ++s) {
    ASSERT_TRUE(eventually([&] { return server->stream(s).frame_count() == 1; })) << "stream " << s;
    EXPECT_EQ(server->stream(s).frames()[0], Bytes{0x7F}) << "stream " << s;
  }
  EXPECT_EQ(seen(titles), (std::vector<std::string>{"Connecting", "Connected"}));
  EXPECT_EQ(seen(online_items), std::vector<bool>{true});
  const auto shown = notifier.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Trellivo");
  EXPECT_EQ(shown[0].message, "Connected");
  EXPECT_EQ(shown[0].icon, "/opt/trellivo/TRV.png");
  EXPECT_TRUE(shown[0].actions.empty());
  EXPECT_EQ(l.target_server(), "srv1.example:4433");
  EXPECT_EQ(watermark.load(), 1234);
  EXPECT_EQ(l.dial_attempts(), 0);
  EXPECT_TRUE(logged("INFO Reconnecting to server srv1:4433"));
  EXPECT_TRUE(logged("INFO Reconnected to server."));

  const auto file = saved_session();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Last_act_update_tstp, 1234);
  EXPECT_EQ(file->Server, "srv1.example:4433");
#if TRELLIVO_POSIX_PERMISSIONS
  // It holds a credential: readable by its owner only.
  EXPECT_EQ(fs::status(session_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(fs::exists(session_path().string() + ".new"));

  // Online, another attempt changes nothing.
  EXPECT_FALSE(l.reconnect());
  EXPECT_EQ(dialer.dialed().size(), 1u);
}

// A full disk must not keep the program offline: the session goes on in memory.
TEST_F(Reconnect_test, ASessionFileTheDiskRefusesIsLoggedAndTheLinkStillGoesOnline) {
  for (const char* broken : {"create_new", "write", "sync", "replace", "sync_folder"}) {
    SCOPED_TRACE(broken);
    trellivo::testing::Failing_files failing;
    failing.break_operation(broken);
    files = &failing;
    save_session(accepted());
    TRVX::Session reply = accepted();
    reply.Last_act_update_tstp = 1234;
    auto server = server_answering(reply);
    auto& l = make_link();
    l.load_session();
    EXPECT_TRUE(l.reconnect());
    EXPECT_FALSE(l.is_offline());
    EXPECT_EQ(l.session().Last_act_update_tstp, 1234);
    EXPECT_TRUE(logged("ERROR Issue writing session fileinjected fault"));
    for (int s = 1; s < 6; ++s) EXPECT_TRUE(eventually([&] { return server->stream(s).frame_count() == 1; }));
    ASSERT_TRUE(saved_session());
    // Only the folder's sync fails after the rename: the file is the old one or the new one, whole.
    if (std::string(broken) != "sync_folder") {
      EXPECT_EQ(saved_session()->Last_act_update_tstp, 500);
      EXPECT_FALSE(fs::exists(session_path().string() + ".new"));
    }
    end_link();
    files = &system_files();
    log.clear();
  }
}

TEST_F(Reconnect_test, AnUnchangedSessionFileIsNotWrittenAgain) {
  TRVX::Session reply = accepted();
  reply.Server = "srv1.example:4433";
  save_session(reply);
  trellivo::testing::Failing_files failing;
  failing.break_operation("create_new");
  files = &failing;
  auto server = server_answering(reply);
  auto& l = make_link();
  l.load_session();
  EXPECT_TRUE(l.reconnect());
  EXPECT_TRUE(failing.operations().empty());
  EXPECT_FALSE(logged("Issue writing session file"));
  end_link();  // before the files it was given go
}

TEST_F(Reconnect_test, VersionsDecideWhetherToDialGoOnlineAndWhatTheNotificationSays) {
  struct Case {
    const char* name;
    std::uint64_t saved_minimum, reply_minimum, reply_latest;
    bool dials, online;
    std::vector<std::string> titles;
    std::string message;  // "" : no notification
    bool update_action;
  };
  const Case cases[] = {
      {"saved minimum above ours", 0x100030001000B, 0, 0, false, false, {"Connecting", "Version out of date"}, "", false},
      {"saved minimum equal to ours", 0x100030001000A, 0, 0, true, true, {"Connecting", "Connected"}, "Connected", false},
      {"reply minimum above ours", 0, 0x100030001000B, 0, true, false,
       {"Connecting", "Version out of date", "Offline"}, "Not connected! Please update your software.", true},
      {"reply latest above ours", 0, 0, 0x100030001000B, true, true, {"Connecting", "Connected"},
       "Connected. Please update the client.", true},
      {"first part of two", 0, 0, 0x2000000000000, true, true, {"Connecting", "Connected"},
       "Connected. Please update the client.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    titles.clear();
    TRVX::Session saved = accepted();
    saved.Minimum_client_version = c.saved_minimum;
    save_session(saved);
    TRVX::Session reply = accepted();
    reply.Minimum_client_version = c.reply_minimum;
    reply.Latest_client_version = c.reply_latest;
    auto server = server_answering(reply);
    auto& l = make_link(false);
    l.load_session();
    EXPECT_EQ(l.reconnect(), c.online);
    EXPECT_EQ(dialer.dialed().size(), c.dials ? 1u : 0u);
    EXPECT_EQ(titles, c.titles);
    const auto shown = notifier.shown();
    if (c.message.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].message, c.message);
      ASSERT_EQ(shown[0].actions.size(), c.update_action ? 1u : 0u);
      if (c.update_action) {
        EXPECT_EQ(shown[0].actions[0].Type, "protocol");
        EXPECT_EQ(shown[0].actions[0].Label, "Update");
        EXPECT_EQ(shown[0].actions[0].Arguments, "https://app.test/download");
      }
    }
    // A connection that does not go online is closed.
    if (c.dials && !c.online) {
      EXPECT_TRUE(server->closed());
    }
    if (!c.online) {
      EXPECT_TRUE(l.is_offline());
    }
  }
}

TEST_F(Reconnect_test, ARefusalKeepsTheFileAndAReplyWithoutIdKeepsTheHeldId) {
  save_session(accepted(42));
  // Id written explicitly as 0: the encoder leaves zero fields out, so this is built by hand.
  auto refused = dialer.prepare();
  servers.push_back(refused);
  refused->stream(0).send(framed(Bytes{0x00, 0x00, 0x7F}));
  auto& l = make_link(false);
  l.load_session();
  const auto before = saved_session();
  EXPECT_FALSE(l.reconnect());
  EXPECT_TRUE(logged("INFO Reconnection rejected by server. Starting offline."));
  EXPECT_EQ(titles.back(), "Offline");
  EXPECT_TRUE(refused->closed());
  EXPECT_EQ(saved_session(), before);
  EXPECT_EQ(l.session_id(), 0u);
  EXPECT_FALSE(l.reconnect());  // no session any more: no dial
  EXPECT_EQ(dialer.dialed().size(), 1u);

  TearDown();
  SetUp();
  save_session(accepted(42));
  TRVX::Session no_id = accepted(0);  // Id 0 is left out by the encoder
  no_id.Lang = "fr";
  server_answering(no_id);
  auto& l2 = make_link(false);
  l2.load_session();
  EXPECT_TRUE(l2.reconnect());
  EXPECT_EQ(l2.session_id(), 42u);
  ASSERT_TRUE(saved_session());
  EXPECT_EQ(saved_session()->Id, 42u);
  EXPECT_EQ(saved_session()->Lang, "fr");
  EXPECT_EQ(translations.lang(), "fr");
  EXPECT_EQ(titles.back(), "fr Connected");
}

TEST_F(Reconnect_test, FailedDialsAreCountedAndASuccessResetsTheCount) {
  save_session(accepted());
  dialer.prepare_failure();
  dialer.prepare_failure();
  server_answering(accepted());
  auto& l = make_link(false);
  l.load_session();
  EXPECT_FALSE(l.reconnect());
  EXPECT_FALSE(l.reconnect());
  EXPECT_EQ(l.dial_attempts(), 2);
  EXPECT_TRUE(logged("INFO Failed to connect to server. Attempt nb: 1 no route to host"));
  EXPECT_TRUE(logged("INFO Failed to connect to server. Attempt nb: 2 no route to host"));
  EXPECT_EQ(titles.back(), "Error");
  EXPECT_TRUE(l.reconnect());
  EXPECT_EQ(l.dial_attempts(), 0);
}

TEST_F(Reconnect_test, HandshakeFailuresCloseTheConnectionAndLeaveTheLinkOffline) {
  struct Case {
    const char* name;
    std::function<void(Server_side&)> script;
    std::string error_line;
    bool notified = false;  // the version check comes before the content streams
  };
  const Case cases[] = {
      {"empty reply", [](Server_side& s) { s.stream(0).send(framed({})); }, "ERROR Empty session. Size: 4. Object size: 4"},
      {"stream ends without a reply", [](Server_side& s) { s.stream(0).end(); },
       "ERROR Issue reading object size from stream. Err=EOF"},
      {"no reply at all", [](Server_side&) {}, "ERROR No session reply within 200 ms"},
      {"reply that does not decode", [](Server_side& s) { s.stream(0).send(framed({0x00, 0x05})); },
       "ERROR Issue unmarshalling session"},
      {"request cannot be written", [](Server_side& s) { s.stream(0).fail_write(0); },
       "ERROR Issue writing object size to stream during reconnectwrite failed"},
      {"request body cannot be written", [](Server_side& s) { s.stream(0).fail_write(1); },
       "ERROR Issue writing object to stream during reconnectwrite failed"},
      {"a content stream cannot be opened", [](Server_side& s) {
         s.stream(0).send(framed_record(TRVX::Session{.Id = 42}));
         s.failing_open = 2;
       },
       "ERROR Error opening docs streamstream limit reached", true},
  };
  reply_limit = 200ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    titles.clear();
    save_session(accepted());
    auto side = dialer.prepare();
    servers.push_back(side);
    c.script(*side);
    auto& l = make_link(false);
    l.load_session();
    EXPECT_FALSE(l.reconnect());
    EXPECT_TRUE(l.is_offline());
    EXPECT_TRUE(side->closed());
    EXPECT_EQ(titles.back(), "Error");
    EXPECT_TRUE(logged(c.error_line)) << log.lines().back();
    EXPECT_EQ(notifier.shown().size(), c.notified ? 1u : 0u);
    EXPECT_TRUE(exits.empty());
  }
}

TEST_F(Reconnect_test, NoSessionMeansNoDial) {
  auto& l = make_link(false);
  l.load_session();
  EXPECT_TRUE(logged("No session file found. Starting offline. open "));
  l.connect_saved_session();
  EXPECT_FALSE(l.reconnect());
  EXPECT_TRUE(dialer.dialed().empty());
  EXPECT_TRUE(titles.empty());

  save_session(accepted(0));
  l.load_session();
  EXPECT_FALSE(l.reconnect());
  EXPECT_TRUE(dialer.dialed().empty());
}

TEST_F(Reconnect_test, LoadingTheSessionSetsTheWatermarkAndTheLanguage) {
  TRVX::Session saved = accepted();
  saved.Last_act_update_tstp = 4321;
  saved.Lang = "fr";
  save_session(saved);
  auto& l = make_link(false);
  l.load_session();
  EXPECT_EQ(watermark.load(), 4321);
  EXPECT_EQ(translations.lang(), "fr");
  EXPECT_EQ(seen(rebuilds).size(), 1u);

  // A language without texts would blank the menu: it is not taken.
  saved.Lang = "xx";
  save_session(saved);
  l.load_session();
  EXPECT_EQ(translations.lang(), "fr");

  std::ofstream(session_path(), std::ios::binary) << "\x01\x02";
  l.load_session();
  EXPECT_TRUE(logged("Failed to unmarshal session file. Starting offline."));
  EXPECT_EQ(l.session_id(), 0u);
}

TEST_F(Reconnect_test, TheFrontEndsLoginIsUsedForTheNextAttempt) {
  auto& l = make_link(false);
  l.load_session();
  auto server = server_answering(accepted(77));
  l.set_session_login("srv1:4433", 77);
  EXPECT_EQ(l.session_id(), 77u);
  EXPECT_EQ(l.session_server(), "srv1:4433");
  EXPECT_TRUE(l.reconnect());
  EXPECT_EQ(server->stream(0).records<TRVX::Reconnect_req>()[0].Session_id, 77u);
  EXPECT_EQ(saved_session()->Id, 77u);
}

TEST_F(Reconnect_test, WithoutTrvServerTheDefaultHostAndSessionFileAreUsed) {
  env.clear();
  auto& l = make_link(false);
  l.set_installation({fs::temp_directory_path().string() + "/trellivo-link-nowhere/", "/opt", "hw"});
  l.set_session_login("", 5);
  dialer.prepare_failure();
  EXPECT_FALSE(l.reconnect());
  EXPECT_EQ(dialer.dialed(), std::vector<std::string>{"api.trellivo.com:443"});
}

TEST_F(Reconnect_test, RequestsWhileOneAttemptRunsAreDropped) {
  save_session(accepted());
  reply_limit = 5000ms;
  auto side = dialer.prepare();  // answers only when the test says so
  servers.push_back(side);
  auto& l = make_link(false);
  l.load_session();
  for (int i = 0; i < 20; ++i) l.request_reconnect();
  ASSERT_TRUE(eventually([&] { return side->opened() == 1; }));
  side->stream(0).send(framed_record(accepted()));
  // Going online writes and syncs the session file, which can take seconds on a loaded Wine.
  ASSERT_TRUE(eventually([&] { return !l.is_offline(); }, 20000ms));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(dialer.dialed().size(), 1u);
}

}  // namespace
}  // namespace trellivo::link::testing
