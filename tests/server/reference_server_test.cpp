// The reference server on loopback, spoken to the way the tray program speaks to a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <filesystem>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "framing/framing.h"
#include "quic/dial.h"
#include "quic/listener.h"
#include "server/commands.h"
#include "server/pki.h"
#include "server/serve.h"
#include "server/store.h"
#include "tests/server/store_under_test.h"

namespace trellivo::server {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t client_version = 0x100030001000A;

quic::Clock::time_point in(std::chrono::milliseconds d) { return quic::Clock::now() + d; }

Stored_session session_with_id(std::uint64_t id) {
  Stored_session s;
  s.id = id;
  return s;
}

TRVX::App_info app(const char* name, std::uint16_t category, std::uint16_t index) {
  TRVX::App_info a;
  a.App_name = name;
  a.App_cat_nb = category;
  a.Cat_idx = index;
  return a;
}

TRVX::Doc doc(std::uint64_t id, const char* name) {
  TRVX::Doc d;
  d.Id = id;
  d.Name = name;
  return d;
}

TRVX::Favorite favorite(std::uint64_t project, const char* name) {
  TRVX::Favorite f;
  f.Project_id = project;
  f.Name = name;
  return f;
}

TRVX::Project task(std::uint64_t id, const char* name) {
  TRVX::Project p;
  p.Id = id;
  p.Name = name;
  return p;
}

TRVX::Event event(std::int64_t start, std::int64_t duration, const char* app_name, const char* doc_name) {
  TRVX::Event e;
  e.Timestamp_s = start;
  e.Duration_s = duration;
  e.End_s = start + duration;
  e.Object_type = 3;
  e.App_cat_nb = 4;
  e.App_name = app_name;
  e.Doc_name = doc_name;
  return e;
}

class Reference_server : public ::testing::TestWithParam<Store_kind> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trellivo-server-XXXXXX";
    dir_ = mkdtemp(pattern);
    database_ = fresh_database(GetParam(), dir_);
    TRELLIVO_SKIP_WITHOUT(database_);
    auto s = open_test_store(database_);
    ASSERT_TRUE(s) << s.error().message();
    store = std::move(*s);
    auto pki = ensure_pki(dir_, {"localhost", "127.0.0.1"});
    ASSERT_TRUE(pki) << pki.error().message();
    ca_file_ = pki->ca_certificate;
    listen_options_.certificate_file = pki->server.certificate;
    listen_options_.key_file = pki->server.key;
    settings.server_text = "reference.test:4433";
    settings.lang = "fr";
    settings.minimum_client_version = 0x1000000000000;
    settings.latest_client_version = 0x100030001000B;
    settings.push_period = 50ms;
  }

  void start() {
    stop_ = false;
    auto l = quic::Listener::listen("127.0.0.1:0", listen_options_);
    ASSERT_TRUE(l) << l.error().message();
    listener_ = std::move(*l);
    server_ = std::thread([this] { serve_connections(*listener_, *store, settings, log, stop_); });
  }

  void stop_server() {
    stop_ = true;
    if (server_.joinable()) server_.join();
  }

  void TearDown() override {
    stop_server();
    std::filesystem::remove_all(dir_);
  }

  // A client connection with its six streams, framing as the tray program does.
  struct Client {
    std::unique_ptr<quic::Connection> connection;
    std::vector<std::unique_ptr<quic::Stream>> streams;
    std::vector<framing::Receive_buffer> buffers = std::vector<framing::Receive_buffer>(6);
    std::vector<std::size_t> counts = std::vector<std::size_t>(6);
    Logger* log = nullptr;

    void send(int stream, const Bytes& body) { ASSERT_TRUE(framing::write_frame(*streams[stream], body)); }
    template <class Record>
    void send_record(int stream, const Record& r) {
      auto body = r.MarshalBinary();
      ASSERT_TRUE(body);
      send(stream, *body);
    }
    // The next frame's body, or nothing when the stream ended.
    std::optional<Bytes> receive(int stream) {
      auto at = framing::read_next_object_from_stream(streams[stream].get(), buffers[stream], counts[stream], *log, {});
      if (at.end == 0) return std::nullopt;
      Bytes body(buffers[stream].begin() + 4, buffers[stream].begin() + static_cast<std::ptrdiff_t>(at.end));
      counts[stream] = framing::consume_frame(buffers[stream], at.end, at.count);
      return body;
    }
    template <class Record>
    Record receive_record(int stream) {
      Record r;
      auto body = receive(stream);
      EXPECT_TRUE(body);
      if (body) {
        EXPECT_TRUE(r.Unmarshal(*body));
      }
      return r;
    }
  };

  Client connect(int streams = 6, std::chrono::milliseconds idle_timeout = 100s) {
    Client c;
    c.log = &log;
    quic::Dial_options o;
    o.extra_ca_file = ca_file_;
    o.idle_timeout = idle_timeout;
    auto conn = quic::dial("localhost:" + std::to_string(listener_->port()), "trvx", in(3000ms), o);
    EXPECT_TRUE(conn) << conn.error().message();
    if (!conn) return c;
    c.connection = std::move(*conn);
    for (int i = 0; i < streams; ++i) {
      auto s = c.connection->open_stream(in(1000ms));
      EXPECT_TRUE(s);
      if (s) c.streams.push_back(std::move(*s));
    }
    return c;
  }

  // Sends the reconnect request and decodes the reply into `held`.
  void handshake(Client& c, std::uint64_t session_id, TRVX::Session& held) {
    TRVX::Reconnect_req req;
    req.Session_id = session_id;
    req.Client_type = "Windows";
    req.Client_version = client_version;
    req.Hardware_id = "hw-1";
    c.send_record(0, req);
    auto body = c.receive(0);
    ASSERT_TRUE(body);
    ASSERT_TRUE(held.Unmarshal(*body));
  }

  template <class Pred>
  bool eventually(Pred pred) {
    for (int i = 0; i < 200 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
  }

  // Server and client threads log into the same lines.
  bool logged(std::string_view text) {
    std::lock_guard lock(lines_mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }

  std::string data_dir() const { return dir_; }
  const Test_database& database() const { return database_; }

  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  Line_writer writer{[this](std::string_view l) {
                       std::lock_guard lock(lines_mutex_);
                       lines_.emplace_back(l);
                     },
                     [] { return std::chrono::system_clock::time_point{}; }};
  Logger log{writer};
  std::unique_ptr<Store> store;
  Server_settings settings;

 private:
  std::string dir_;
  Test_database database_;
  std::string ca_file_;
  quic::Listen_options listen_options_;
  std::unique_ptr<quic::Listener> listener_;
  std::atomic<bool> stop_ = false;
  std::thread server_;
};

TEST_P(Reference_server, AcceptsAKnownSessionWithItsSettingsAndWatermark) {
  Stored_session s;
  s.id = 42;
  s.account_id = 7;
  s.last_act_update_tstp = 1000;
  ASSERT_TRUE(store->create_session(s));
  start();
  auto c = connect(1);
  TRVX::Session held;
  handshake(c, 42, held);
  EXPECT_EQ(held.Id, 42u);
  EXPECT_EQ(held.Account_id, 7u);
  EXPECT_EQ(held.Server, "reference.test:4433");
  EXPECT_EQ(held.Lang, "fr");
  EXPECT_EQ(held.Minimum_client_version, 0x1000000000000u);
  EXPECT_EQ(held.Latest_client_version, 0x100030001000Bu);
  EXPECT_EQ(held.Last_act_update_tstp, 1000);
}

// The log names what each client reports of itself; a normal stop with clients connected is no
// fault, so none of the lines it leaves is an error.
TEST_P(Reference_server, LogsTheReportedSystemAndStopsWithoutErrorLines) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  ASSERT_TRUE(store->put_doc(doc(11, "Plan")));
  start();
  // The clients' own failures at the stop are not the server's lines.
  Line_writer client_writer{[](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; }};
  Logger client_log{client_writer};
  auto accepted = connect();
  auto refused = connect(1);
  accepted.log = refused.log = &client_log;
  TRVX::Session held;
  handshake(accepted, 42, held);
  ASSERT_EQ(held.Id, 42u);
  // Every stream is being served: each answers its request.
  accepted.send(2, Bytes{0x7F});
  EXPECT_EQ(accepted.receive_record<TRVX::Doc>(2).Name, "Plan");
  for (int s : {1, 3, 4, 5}) accepted.send(s, Bytes{0x7F});
  TRVX::Reconnect_req req;
  req.Session_id = 7;
  req.Client_type = "Linux";
  req.Client_version = client_version;
  req.Hardware_id = "hw-2";
  refused.send_record(0, req);
  ASSERT_TRUE(refused.receive(0));

  stop_server();
  EXPECT_TRUE(logged("Session 42 accepted: client 1.3.1.10 reports operating system \"Windows\", hardware id \"hw-1\""));
  EXPECT_TRUE(logged("Session 7 refused: client 1.3.1.10 reports operating system \"Linux\", hardware id \"hw-2\""));
  EXPECT_TRUE(logged("Stopping: closing the connections"));
  EXPECT_TRUE(logged("Connection ended: server stopped"));
  EXPECT_FALSE(logged("[ERROR]"));
}

TEST_P(Reference_server, RefusesAnUnknownSessionWithAnExplicitZeroId) {
  start();
  auto c = connect(1);
  TRVX::Session held;
  held.Id = 99;  // the client decodes into the session it holds
  handshake(c, 99, held);
  EXPECT_EQ(held.Id, 0u);
}

TEST_P(Reference_server, RefuseFaultRefusesEvenAKnownSession) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  settings.faults.refuse = true;
  start();
  auto c = connect(1);
  TRVX::Session held;
  held.Id = 42;
  handshake(c, 42, held);
  EXPECT_EQ(held.Id, 0u);
}

TEST_P(Reference_server, AnswersEachContentRequestAndPushesWhatIsAddedLater) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  ASSERT_TRUE(store->set_apps({app("Word", 3, 1), app("*", 5, 2)}));
  ASSERT_TRUE(store->put_doc(doc(11, "Plan")));
  ASSERT_TRUE(store->put_doc(doc(12, "Budget")));
  ASSERT_TRUE(store->put_favorite(favorite(5, "Roadmap")));
  ASSERT_TRUE(store->put_project(task(9, "Review")));
  start();
  auto c = connect();
  TRVX::Session held;
  handshake(c, 42, held);
  ASSERT_EQ(held.Id, 42u);
  const Bytes empty{0x7F};
  for (int stream = 1; stream < 6; ++stream) c.send(stream, empty);

  auto apps = c.receive_record<TRVX::Apps_list>(1);
  ASSERT_EQ(apps.Apps_info.size(), 2u);
  EXPECT_EQ(apps.Apps_info[0]->App_name, "Word");
  EXPECT_EQ(apps.Apps_info[1]->App_cat_nb, 5);
  EXPECT_EQ(c.receive_record<TRVX::Doc>(2).Name, "Plan");
  EXPECT_EQ(c.receive_record<TRVX::Doc>(2).Name, "Budget");
  EXPECT_EQ(c.receive_record<TRVX::Favorite>(3).Name, "Roadmap");
  EXPECT_EQ(c.receive_record<TRVX::Project>(5).Name, "Review");

  ASSERT_TRUE(store->put_favorite(favorite(6, "Launch")));
  const auto pushed = c.receive_record<TRVX::Favorite>(3);
  EXPECT_EQ(pushed.Project_id, 6u);
  EXPECT_EQ(pushed.Name, "Launch");

  ASSERT_TRUE(store->add_outgoing_event(event(3000, 0, "Word", "Quarterly report")));
  EXPECT_EQ(c.receive_record<TRVX::Event>(0).Doc_name, "Quarterly report");
}

TEST_P(Reference_server, StoresEventsAndNotificationsAndKeepsTheWatermark) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  start();
  {
    auto c = connect();
    TRVX::Session held;
    handshake(c, 42, held);
    c.send_record(0, event(1000, 30, "Word", "Plan"));
    c.send_record(0, event(2000, 5, "Excel", ""));
    c.send(4, Bytes{0x7F});
    TRVX::Notification start_of_work;
    start_of_work.Event_type = 2;
    start_of_work.Event_id = 5;
    start_of_work.Timestamp_s = 1500;
    start_of_work.Subject = "Roadmap";
    start_of_work.Message = "Manual start";
    c.send_record(4, start_of_work);
    ASSERT_TRUE(eventually([&] { return store->events()->size() == 2 && store->notifications()->size() == 1; }));
  }
  const auto events = *store->events();
  EXPECT_EQ(events[0].session_id, 42u);
  EXPECT_EQ(events[0].event.App_name, "Word");
  EXPECT_EQ(events[0].event.Doc_name, "Plan");
  EXPECT_EQ(events[0].event.End_s, 1030);
  EXPECT_EQ(events[1].event.Timestamp_s, 2000);
  const auto notes = *store->notifications();
  EXPECT_EQ(notes[0].notification.Message, "Manual start");
  EXPECT_EQ(notes[0].notification.Event_type, 2);

  auto again = connect(1);
  TRVX::Session held;
  handshake(again, 42, held);
  EXPECT_EQ(held.Last_act_update_tstp, 2000);
}

TEST_P(Reference_server, DroppedConnectionLeavesTheClientToItsIdleLimit) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  settings.faults.drop_after = 100ms;
  start();
  auto c = connect(1, 500ms);
  TRVX::Session held;
  handshake(c, 42, held);
  ASSERT_EQ(held.Id, 42u);
  EXPECT_FALSE(c.receive(0));
  ASSERT_TRUE(c.connection->error());
  EXPECT_NE(c.connection->error()->message().find("idle timeout"), std::string::npos);
}

TEST_P(Reference_server, FaultsOnAContentStream) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  ASSERT_TRUE(store->set_apps({app("Word", 3, 1)}));
  struct Case {
    const char* what;
    std::function<void(Faults&)> set;
    std::function<void(Client&)> check;
  };
  const Case cases[] = {
      {"empty frame first", [](Faults& f) { f.empty_frame_stream = 1; },
       [](Client& c) {
         EXPECT_EQ(c.receive(1), Bytes{});
         EXPECT_EQ(c.receive_record<TRVX::Apps_list>(1).Apps_info.size(), 1u);
       }},
      {"closed after no frame", [](Faults& f) { f.close_stream = 1; },
       [](Client& c) { EXPECT_FALSE(c.receive(1)); }},
      {"malformed frame", [](Faults& f) { f.malformed_frame_stream = 1; },
       [](Client& c) {
         auto body = c.receive(1);
         ASSERT_TRUE(body);
         TRVX::Apps_list apps;
         EXPECT_FALSE(apps.Unmarshal(*body));
       }},
      {"oversized frame", [](Faults& f) { f.oversized_frame_stream = 1; },
       [this](Client& c) {
         EXPECT_FALSE(c.receive(1));
         EXPECT_TRUE(logged("Frame too large"));
       }},
  };
  for (const auto& fault : cases) {
    SCOPED_TRACE(fault.what);
    settings.faults = Faults{};
    fault.set(settings.faults);
    start();
    auto c = connect(2);
    TRVX::Session held;
    handshake(c, 42, held);
    c.send(1, Bytes{0x7F});
    fault.check(c);
    c.connection.reset();
    TearDown();
    SetUp();
    ASSERT_TRUE(store->create_session(session_with_id(42)));
    ASSERT_TRUE(store->set_apps({app("Word", 3, 1)}));
  }
}

TEST_P(Reference_server, UndecodableReconnectRequestClosesTheConnection) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  TRVX::Reconnect_req request;
  request.Session_id = 42;
  request.Hardware_id = "hw-1";
  const Bytes whole = *request.MarshalBinary();
  const struct {
    const char* what;
    Bytes body;
  } cases[] = {
      {"unknown field header", Bytes{0x7E, 0x7F}},
      {"empty body", Bytes{}},
      {"cut short", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = connect(1);
    client.send(0, c.body);
    ASSERT_TRUE(eventually([&] { return client.connection->error().has_value(); }));
    EXPECT_NE(client.connection->error()->message().find("closed by peer"), std::string::npos)
        << client.connection->error()->message();
  }
  EXPECT_TRUE(logged("Cannot decode the reconnect request, closing the connection"));
}

// `serve` refuses such settings; a server started some other way still never sends the reply.
TEST_P(Reference_server, SessionReplyTooLargeForAFrameClosesTheConnection) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  settings.server_text = std::string(framing::max_frame_body, 's');
  start();
  auto client = connect(1);
  TRVX::Reconnect_req request;
  request.Session_id = 42;
  client.send_record(0, request);
  ASSERT_TRUE(eventually([&] { return client.connection->error().has_value(); }));
  EXPECT_NE(client.connection->error()->message().find("closed by peer"), std::string::npos);
  EXPECT_TRUE(logged("Cannot send the session reply: The session reply takes"));
  EXPECT_FALSE(logged("Frame too large"));
}

// 19996 bytes of record is the most a client's 20000-byte receive buffer takes in one frame.
TEST_P(Reference_server, RefusesContentThatCannotFitInAFrame) {
  std::vector<TRVX::App_info> many_apps;
  for (int i = 0; i < 3000; ++i) many_apps.push_back(app("Application.exe", 3, static_cast<std::uint16_t>(i)));
  TRVX::Doc large_doc = doc(11, "Plan");
  large_doc.Content = std::string(25000, 'c');
  TRVX::Favorite long_favorite = favorite(5, "");
  long_favorite.Name = std::string(20000, 'f');
  TRVX::Project long_task = task(9, "Review");
  long_task.Description = std::string(19990, 'd');
  TRVX::Event long_event = event(3000, 0, "Word", "");
  long_event.Doc_name = std::string(20000, 'e');
  const struct {
    const char* what;
    Result<void> result;
  } cases[] = {
      {"apps list", store->set_apps(many_apps)},
      {"document", store->put_doc(large_doc)},
      {"favourite", store->put_favorite(long_favorite)},
      {"task", store->put_project(long_task)},
      {"event", store->add_outgoing_event(long_event)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_NE(c.result.error().message().find("more than the 19996"), std::string::npos) << c.result.error().message();
  }
  EXPECT_EQ(store->apps()->seq, 0);
  EXPECT_TRUE(store->docs_after(0)->empty());
  EXPECT_TRUE(store->favorites_after(0)->empty());
  EXPECT_TRUE(store->projects_after(0)->empty());
  EXPECT_TRUE(store->outgoing_events_after(0)->empty());

  // A document of exactly the largest size is kept and arrives whole.
  TRVX::Doc largest = doc(12, "Largest");
  largest.Content = std::string(framing::max_frame_body, 'c');
  while (*largest.MarshalLen() > framing::max_frame_body) largest.Content.pop_back();
  ASSERT_EQ(*largest.MarshalLen(), framing::max_frame_body);
  ASSERT_TRUE(store->put_doc(largest));
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  start();
  auto c = connect(3);
  TRVX::Session held;
  handshake(c, 42, held);
  c.send(2, Bytes{0x7F});
  EXPECT_EQ(c.receive_record<TRVX::Doc>(2).Content.size(), largest.Content.size());
}

TEST_P(Reference_server, CommandLineSaysWhyContentIsRefused) {
  std::vector<std::string> apps_set{"--data", data_dir(), "--database", database().url, "apps", "set"};
  for (int i = 0; i < 3000; ++i) apps_set.push_back("Application" + std::to_string(i) + ".exe=3," + std::to_string(i));
  const std::vector<std::vector<std::string>> commands = {
      apps_set,
      {"--data", data_dir(), "--database", database().url, "doc", "add", "11", "Plan", "--content", std::string(25000, 'c')},
      {"--data", data_dir(), "--database", database().url, "task", "add", "9", "Review", "--description", std::string(20000, 'd')},
      {"--data", data_dir(), "--database", database().url, "working-on", std::string(20000, 'w')},
      {"--data", data_dir(), "--database", database().url, "serve", "--listen", "127.0.0.1:0", "--server-text", std::string(20000, 's')},
  };
  const std::atomic<bool> stop = true;
  for (const auto& command : commands) {
    SCOPED_TRACE(command[4]);
    {
      std::lock_guard lock(lines_mutex_);
      lines_.clear();
    }
    std::ostringstream out;
    EXPECT_EQ(run_command(command, log, out, stop), 2);
    EXPECT_TRUE(logged("bytes encoded, more than the 19996 a frame to a client holds"));
  }
  EXPECT_EQ(store->apps()->seq, 0);
  EXPECT_TRUE(store->docs_after(0)->empty());
}

// Content that got into the database another way is checked again before it is written.
TEST_P(Reference_server, LeavesOutAStoredRecordTooLargeForAFrame) {
  ASSERT_TRUE(store->create_session(session_with_id(42)));
  ASSERT_TRUE(store->put_doc(doc(11, "Plan")));
  if (GetParam() == Store_kind::sqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() + "/server.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO docs (id, name, content) VALUES (13, 'Large', ?)", -1, &insert,
                                 nullptr),
              SQLITE_OK);
    const std::string content(25000, 'c');
    sqlite3_bind_text(insert, 1, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  } else {
    test_support::Postgres_cluster::shared()->run_sql(
        database().pg_name,
        "INSERT INTO docs (id, name, content) VALUES (13, 'Large'::bytea, convert_to(repeat('c', 25000), 'UTF8'))");
  }
  ASSERT_TRUE(store->put_doc(doc(12, "Budget")));
  start();
  auto c = connect(3);
  TRVX::Session held;
  handshake(c, 42, held);
  c.send(2, Bytes{0x7F});
  EXPECT_EQ(c.receive_record<TRVX::Doc>(2).Name, "Plan");
  EXPECT_EQ(c.receive_record<TRVX::Doc>(2).Name, "Budget");
  EXPECT_TRUE(logged("Not sending a record: A record for the docs stream takes 25"));
  EXPECT_FALSE(logged("Frame too large"));
}

INSTANTIATE_TEST_SUITE_P(Stores, Reference_server, ::testing::Values(Store_kind::sqlite, Store_kind::postgresql),
                         store_kind_name);

}  // namespace
}  // namespace trellivo::server
