// The link with the real QUIC transport against the reference server on loopback.
#include <cstdlib>

#include <future>

#include "link_fixture.h"
#include "tests/frontend/loopback_client.h"
#include "trellivo/frontend/frontend.h"
#include "trellivo/frontend/origin.h"
#include "trellivo/menu/web_address.h"
#include "quic/listener.h"
#include "server/pki.h"
#include "server/serve.h"
#include "server/store.h"

namespace trellivo::link::testing {
namespace {

class Online_test : public Link_fixture {
 protected:
  void SetUp() override {
    Link_fixture::SetUp();
    dir_ = fs::temp_directory_path() / ("trellivo-online-server-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                                        std::to_string(++servers_started_));
    fs::create_directories(dir_);
    auto s = server::open_sqlite_store((dir_ / "server.db").string());
    ASSERT_TRUE(s) << s.error().message();
    server_store = std::move(*s);
    auto pki = server::ensure_pki(dir_.string(), {"localhost", "127.0.0.1"});
    ASSERT_TRUE(pki) << pki.error().message();
    listen_.certificate_file = pki->server.certificate;
    listen_.key_file = pki->server.key;
    // Read by the product's dialer: the test server's private CA.
    ::setenv("TRELLIVO_EXTRA_CA_FILE", pki->ca_certificate.c_str(), 1);
    settings = {};
    settings.server_text = "localhost:4433";
    settings.lang = "en";
    settings.minimum_client_version = 0x1000000000000;
    settings.push_period = 50ms;
    quic_dialer = make_server_dialer();
    dialer_in_use = quic_dialer.get();
  }

  void serve() {
    stop_ = false;
    auto l = quic::Listener::listen("127.0.0.1:0", listen_);
    ASSERT_TRUE(l) << l.error().message();
    listener_ = std::move(*l);
    env["TRV_server"] = "localhost";
    env["TRV_port"] = std::to_string(listener_->port());
    server_thread_ = std::thread([this] { server::serve_connections(*listener_, *server_store, settings, server_log.logger(), stop_); });
  }

  void TearDown() override {
    if (link) link->disconnect();
    tasks.join_all();
    link.reset();
    stop_ = true;
    if (server_thread_.joinable()) server_thread_.join();
    listener_.reset();
    Link_fixture::TearDown();
    fs::remove_all(dir_);
  }

  std::uint64_t server_session(std::int64_t watermark_s = 0) {
    server::Stored_session s;
    s.id = 42;
    s.last_act_update_tstp = watermark_s;
    auto id = server_store->create_session(s);
    EXPECT_TRUE(id);
    return 42;
  }

  Server_link& online_link(bool expect_online = true) {
    TRVX::Session saved;
    saved.Id = 42;
    saved.Lang = "en";
    save_session(saved);
    auto& l = make_link();
    l.load_session();
    EXPECT_EQ(l.reconnect(), expect_online) << [&] {
      std::string all;
      for (const auto& line : log.lines()) all += line + "\n";
      for (const auto& line : server_log.lines()) all += "server: " + line + "\n";
      return all;
    }();
    return l;
  }

  std::vector<std::int64_t> stored_starts() {
    std::vector<std::int64_t> out;
    auto rows = server_store->events();
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.event.Timestamp_s);
    }
    return out;
  }

  std::unique_ptr<server::Store> server_store;
  server::Server_settings settings;
  std::unique_ptr<Dialer> quic_dialer;
  trellivo::testing::Log_capture server_log;

 private:
  fs::path dir_;
  quic::Listen_options listen_;
  std::unique_ptr<quic::Listener> listener_;
  std::atomic<bool> stop_{false};
  // Each server gets its own folder and CA: the transport keeps a trust store it has read.
  static inline int servers_started_ = 0;
  std::thread server_thread_;
};

TEST_F(Online_test, ASavedSessionGoesOnlineAndContentFlowsBack) {
  server_session();
  ASSERT_TRUE(server_store->put_favorite(TRVX::Favorite{.Project_id = 5, .Name = "Roadmap"}));
  ASSERT_TRUE(server_store->put_favorite(TRVX::Favorite{.Project_id = 6, .Name = "Budget"}));
  ASSERT_TRUE(server_store->put_project(TRVX::Project{.Id = 9, .Name = "Review"}));
  ASSERT_TRUE(server_store->put_doc(TRVX::Doc{.Id = 11, .Name = "Plan"}));
  ASSERT_TRUE(server_store->set_apps({TRVX::App_info{.App_name = "Word", .App_cat_nb = 3}}));
  serve();
  auto& l = online_link();
  EXPECT_FALSE(l.is_offline());
  EXPECT_EQ(seen(titles), (std::vector<std::string>{"Connecting", "Connected"}));
  ASSERT_EQ(notifier.shown().size(), 1u);
  EXPECT_EQ(notifier.shown()[0].message, "Connected");
  EXPECT_EQ(l.target_server(), "localhost:4433");
  ASSERT_TRUE(eventually([&] { return seen(favs).size() == 2; }));
  EXPECT_EQ(seen(favs)[0].Name, "Roadmap");
  EXPECT_EQ(seen(favs)[1].Name, "Budget");
  ASSERT_TRUE(eventually([&] { return seen(projects).size() == 1 && seen(apps_lists).size() == 1; }));
  EXPECT_EQ(seen(projects)[0].Name, "Review");
  EXPECT_EQ(seen(apps_lists)[0].Apps_info.size(), 1u);
  ASSERT_TRUE(eventually([&] { return l.docs_by_id().contains(11); }));
  ASSERT_TRUE(saved_session());
  EXPECT_EQ(saved_session()->Server, "localhost:4433");
  EXPECT_EQ(dialer.dialed().size(), 0u);  // the scripted dialer is not in use
}

TEST_F(Online_test, ActivitiesAreStoredAsEventsAndOutstandingOnesAreResentOnce) {
  server_session(1000);
  for (std::int64_t start : {900, 1000, 1100, 1200}) store.add(activity(start, 10));
  serve();
  online_link();
  ASSERT_TRUE(saved_session());
  EXPECT_EQ(saved_session()->Last_act_update_tstp, 1000);
  ASSERT_TRUE(eventually([&] { return stored_starts().size() == 2; }));
  auto a = activity(1300, 30, "Plan");
  a.App_cat_nb = 65537;
  a.URL = "https://example.test/plan";
  store.add(a);
  act_q.put(a);
  ASSERT_TRUE(eventually([&] { return stored_starts().size() == 3; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stored_starts(), (std::vector<std::int64_t>{1100, 1200, 1300}));
  const auto rows = server_store->events();
  ASSERT_TRUE(rows);
  const auto& e = rows->back().event;
  EXPECT_EQ(e.Duration_s, 30);
  EXPECT_EQ(e.End_s, 1330);
  EXPECT_EQ(e.Object_type, 3);
  EXPECT_EQ(e.App_cat_nb, 1);
  EXPECT_EQ(e.App_name, "Editor");
  EXPECT_EQ(e.Doc_name, "Plan");
  EXPECT_EQ(e.URL, "https://example.test/plan");
  EXPECT_EQ(watermark.load(), 1300);
}

TEST_F(Online_test, VersionsRefusalAndSlowRepliesAreAnsweredAsTheServerSays) {
  struct Case {
    const char* name;
    std::function<void(server::Server_settings&)> setup;
    bool online;
    std::string last_title;
    std::string message;  // "" : none
  };
  const Case cases[] = {
      {"minimum above ours", [](auto& s) { s.minimum_client_version = 0x100030001000B; }, false, "Offline",
       "Not connected! Please update your software."},
      {"latest above ours", [](auto& s) { s.latest_client_version = 0x100030001000B; }, true, "Connected",
       "Connected. Please update the client."},
      {"refused", [](auto& s) { s.faults.refuse = true; }, false, "Offline", ""},
      {"reply later than the limit", [](auto& s) { s.faults.reply_delay = 1500ms; }, false, "Error", ""},
  };
  reply_limit = 500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    titles.clear();
    server_session();
    c.setup(settings);
    serve();
    auto& l = online_link(c.online);
    EXPECT_EQ(seen(titles).back(), c.last_title);
    const auto shown = notifier.shown();
    if (c.message.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].message, c.message);
      EXPECT_EQ(shown[0].actions.size(), 1u);
    }
    EXPECT_EQ(l.is_offline(), !c.online);
  }
}

TEST_F(Online_test, StreamFaultsRestartOrAreLoggedAsTheStreamDeserves) {
  enum Outcome { handshake_fails, restarted, reading_goes_on };
  struct Case {
    const char* name;
    std::function<void(server::Faults&)> fault;
    Outcome outcome;
    std::string line;
  };
  const Case cases[] = {
      {"malformed favourite", [](auto& f) { f.malformed_frame_stream = 3; }, restarted,
       "ERROR Issue decoding object from favs_stream"},
      {"malformed task", [](auto& f) { f.malformed_frame_stream = 5; }, restarted,
       "ERROR Issue decoding object from tasks_stream"},
      {"empty frame on the apps stream", [](auto& f) { f.empty_frame_stream = 1; }, reading_goes_on,
       "ERROR Issue reading object from apps_stream for TRVS update. Size=4"},
      {"oversized document", [](auto& f) { f.oversized_frame_stream = 2; }, restarted, "ERROR Frame too large"},
      {"a stream the server ends", [](auto& f) { f.close_stream = 5; }, restarted,
       "ERROR Issue reading object size from stream. Err="},
      // On the control stream the fault comes before the session reply.
      {"empty frame instead of the reply", [](auto& f) { f.empty_frame_stream = 0; }, handshake_fails,
       "ERROR Empty session. Size: "},
      {"malformed reply", [](auto& f) { f.malformed_frame_stream = 0; }, handshake_fails,
       "ERROR Issue unmarshalling session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    exits.clear();
    apps_lists.clear();
    restarts.clear();
    server_session();
    ASSERT_TRUE(server_store->set_apps({TRVX::App_info{.App_name = "Word", .App_cat_nb = 3}}));
    ASSERT_TRUE(server_store->put_favorite(TRVX::Favorite{.Project_id = 5, .Name = "Roadmap"}));
    ASSERT_TRUE(server_store->put_project(TRVX::Project{.Id = 9, .Name = "Review"}));
    ASSERT_TRUE(server_store->put_doc(TRVX::Doc{.Id = 11, .Name = "Plan"}));
    c.fault(settings.faults);
    serve();
    auto& l = online_link(c.outcome != handshake_fails);
    EXPECT_TRUE(eventually([&] { return logged(c.line); })) << [&] {
      std::string all;
      for (const auto& line : log.lines()) all += line + "\n";
      for (const auto& line : server_log.lines()) all += "server: " + line + "\n";
      return all;
    }();
    switch (c.outcome) {
      case handshake_fails:
        EXPECT_TRUE(l.is_offline());
        EXPECT_EQ(seen(titles).back(), "Error");
        break;
      case restarted:
        EXPECT_TRUE(eventually([&] { return seen(exits).size() == 1; }));
        EXPECT_EQ(seen(exits), std::vector<int>{0});
        EXPECT_EQ(restarts.size(), 1u);
        break;
      case reading_goes_on:
        EXPECT_TRUE(eventually([&] { return seen(apps_lists).size() == 1; }));
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(seen(exits).empty());
        break;
    }
  }
}

// The front end wired to the link as the program wires it: a page hands the session over, the
// link goes online with the server's text, and the web application's origin built from that text
// may then open "/ws" while any other origin is refused.
TEST_F(Online_test, OnceOnlineTheWebApplicationsOriginIsAcceptedOnWs) {
  namespace ws = trellivo::testing;
  struct Case {
    std::string server_text;  // empty: the reply names no server and the dial address is used
    std::string app_origin;
  };
  // The reference server's default text names its own port.
  for (const Case& c : {Case{"127.0.0.1:4433", "https://127.0.0.1"}, Case{"", "https://localhost"}}) {
    SCOPED_TRACE(c.server_text);
    TearDown();
    SetUp();
    server_session();
    settings.server_text = c.server_text;
    serve();
    auto& l = make_link();
    l.load_session();
    const Frontend_ports ports{
        .read_session = [&l] { return Session_view{.Server = l.session_server(), .Id = l.session_id()}; },
        .set_session = [&l](const std::string& server, std::uint64_t id) { l.set_session_login(server, id); },
        .reconnect = [&l] { return l.reconnect(); },
        .register_listener_close = [&l](std::function<void()> close) { l.set_listener_close(std::move(close)); },
        .web_app_address = [&l] { return web_app_address(l.target_server(), app_path); },
        .www_path = "",
        .log = log.logger(),
    };
    std::promise<std::uint16_t> listening;
    Frontend_limits limits{.port = 0, .on_listening = [&](std::uint16_t port) { listening.set_value(port); }};
    std::thread frontend([&] { run_FE(ports, limits); });
    auto taken = listening.get_future();
    ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
    const auto port = taken.get();

    const auto login = ws::ws_exchange(port, {.messages = {"127.0.0.1:4433/42"}});
    EXPECT_EQ(login.answer, "0") << "not online";
    const auto address = web_app_address(l.target_server(), app_path);
    EXPECT_EQ(origin_of(address), c.app_origin) << address;

    const auto from_app = ws::ws_exchange(port, {.messages = {"srv/0"}, .origin = c.app_origin});
    EXPECT_EQ(from_app.handshake_status, 101u);
    EXPECT_EQ(from_app.answer, l.session_server() + "/42");
    for (const std::string& refused : {std::string("https://evil.example"), c.app_origin + ":4433"}) {
      const auto other = ws::ws_exchange(port, {.messages = {"srv/0"}, .origin = refused});
      EXPECT_EQ(other.handshake_status, 403u) << refused;
      EXPECT_FALSE(other.answer) << refused;
    }
    // As disconnect does before a restart.
    l.disconnect();
    frontend.join();
  }
}

}  // namespace
}  // namespace trellivo::link::testing
