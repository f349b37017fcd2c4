// Every command of trellivo-server on both stores: the same table of commands gives the same
// output and the same stored state on SQLite and on PostgreSQL, and the schema is created,
// migrated and, when newer than this program, refused the same way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/commands.h"
#include "server/timeline.h"
#include "tests/dayview/day_fixture.h"
#include "tests/dayview/in_zone.h"
#include "tests/server/store_under_test.h"

namespace trellivo::server {
namespace {

namespace fs = std::filesystem;
using namespace day_fixture;

Stored_session session_42() {
  Stored_session s;
  s.id = 42;
  return s;
}

class Store_commands : public ::testing::TestWithParam<Store_kind> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trellivo-store-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    db_ = fresh_database(GetParam(), dir_);
    TRELLIVO_SKIP_WITHOUT(db_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data", dir_, "--database", db_.url});
    lines_.clear();
    out_.str("");
    const std::atomic<bool> stop = true;
    return run_command(args, log_, out_, stop);
  }

  std::unique_ptr<Store> open() {
    auto s = open_test_store(db_);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }

  // SQL run on the test's database, as an older or newer program might have left it.
  void sql(const std::string& text) {
    if (GetParam() == Store_kind::postgresql) {
      test_support::Postgres_cluster::shared()->run_sql(db_.pg_name, text);
      return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/server.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  bool index_exists(const std::string& name) {
    if (GetParam() == Store_kind::postgresql) {
      return test_support::Postgres_cluster::shared()->query_value(
                 db_.pg_name, "SELECT COUNT(*) FROM pg_indexes WHERE indexname = '" + name + "'") == "1";
    }
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dir_ + "/server.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return found;
  }

  std::string dir_;
  Test_database db_;
  std::vector<std::string> lines_;
  std::ostringstream out_;
  Line_writer writer_{[this](std::string_view l) { lines_.emplace_back(l); },
                      [] { return std::chrono::system_clock::time_point{}; }};
  Logger log_{writer_};
};

TEST_P(Store_commands, ContentCommandsStoreWhatTheySay) {
  const struct {
    std::vector<std::string> args;
    std::string printed;
  } commands[] = {
      {{"session", "create", "--id", "42", "--account", "7", "--subs", "8", "--device", "9", "--watermark", "1000"},
       "42\n"},
      {{"apps", "set", "Word=3", "*=5,2"}, ""},
      {{"favorite", "add", "5", "Roadmap", "--cat", "2", "--score", "0.75"}, ""},
      {{"task", "add", "9", "Review", "--cat", "1", "--description", "Read it twice"}, ""},
      {{"doc", "add", "11", "Plan", "--url", "https://example.test/plan", "--content", "draft", "--cat", "4"}, ""},
      {{"doc", "add", "12", "Budget"}, ""},
      {{"doc", "add", "11", "Plan v2"}, ""},  // replaces document 11: sent again as new
      {{"working-on", "Quarterly report", "--app", "Word", "--cat", "3"}, ""},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(run(c.args), 0) << (lines_.empty() ? "" : lines_.front());
    EXPECT_EQ(out_.str(), c.printed);
  }
  ASSERT_EQ(run({"session", "create"}), 0);
  const auto random_id = std::stoull(out_.str());
  EXPECT_GT(random_id, 0u);

  auto store = open();
  ASSERT_TRUE(store);
  const auto session = **store->find_session(42);
  EXPECT_EQ(session.account_id, 7u);
  EXPECT_EQ(session.subs_id, 8u);
  EXPECT_EQ(session.device_id, 9u);
  EXPECT_EQ(session.last_act_update_tstp, 1000);
  EXPECT_TRUE(*store->find_session(random_id));
  EXPECT_FALSE(*store->find_session(43));

  const auto apps = *store->apps();
  ASSERT_EQ(apps.record.Apps_info.size(), 2u);
  EXPECT_EQ(apps.record.Apps_info[1]->App_name, "*");
  EXPECT_EQ(apps.record.Apps_info[1]->Cat_idx, 2);
  const auto docs = *store->docs_after(0);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].record.Name, "Budget");
  EXPECT_EQ(docs[1].record.Name, "Plan v2");
  EXPECT_EQ(store->docs_after(docs[0].seq)->size(), 1u);
  const auto favorites = *store->favorites_after(0);
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites[0].record.Score, 0.75f);
  EXPECT_EQ(favorites[0].record.Cat_idx, 2);
  const auto tasks = *store->projects_after(0);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].record.Description, "Read it twice");
  const auto outgoing = *store->outgoing_events_after(0);
  ASSERT_EQ(outgoing.size(), 1u);
  EXPECT_EQ(outgoing[0].record.Doc_name, "Quarterly report");
  EXPECT_EQ(outgoing[0].record.App_cat_nb, 3);
  const auto marks = *store->content_marks();
  EXPECT_EQ(marks.docs, docs.back().seq);
  EXPECT_EQ(marks.outgoing_events, outgoing.back().seq);

  // A second `apps set` replaces the list and moves its mark.
  ASSERT_EQ(run({"apps", "set", "Excel=4"}), 0);
  EXPECT_EQ(store->apps()->record.Apps_info.size(), 1u);
  EXPECT_GT(store->content_marks()->apps, marks.apps);
}

// What clients sent comes back byte for byte, whatever its bytes: not UTF-8, NUL, escapes.
TEST_P(Store_commands, ReceivedRecordsPrintTheSameTables) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->create_session(session_42()));
  TRVX::Event odd = event(march_10 + 9 * hour + 600, 30, std::string("Ed\xff" "it\0or", 8), 5, "\x1b[31mred");
  odd.URL = "https://example.test/a";
  ASSERT_TRUE(store->add_events(std::vector<Received_event>{{42, march_10 + 9 * hour + 60, fixture()[0]},
                                                            {42, march_10 + 9 * hour + 700, odd}}));
  const auto stored = *store->events();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].event.App_name, odd.App_name);
  EXPECT_EQ(stored[1].event.Doc_name, odd.Doc_name);
  EXPECT_EQ(store->find_session(42)->value().last_act_update_tstp, odd.Timestamp_s);

  TRVX::Notification n;
  n.Event_type = 2;
  n.Event_cat_idx = 1;
  n.Event_id = 5;
  n.Timestamp_s = march_10 + 9 * hour;
  n.Subject = "Roadmap";
  n.Message = "Manual start";
  ASSERT_TRUE(store->add_notification(42, n, march_10 + 9 * hour + 1));

  ASSERT_EQ(run({"events"}), 0);
  EXPECT_EQ(out_.str(),
            "SESSION       START (UTC)         SECONDS CAT  APPLICATION           DOCUMENT                        URL\n"
            "42            2026-03-10 09:00:00 1800    5    Editor                plan.md                         \n"
            "42            2026-03-10 09:10:00 30      5    " +
                odd.App_name + "              \x1b[31mred                        https://example.test/a\n");
  ASSERT_EQ(run({"notifications"}), 0);
  EXPECT_EQ(out_.str(),
            "SESSION       TIME (UTC)          TYPE CAT  PROJECT     SUBJECT                     MESSAGE\n"
            "42            2026-03-10 09:00:00 2    1    5           Roadmap                     Manual start\n");
  in_zone("UTC", [&] {
    const auto page = dir_ + "/day.html";
    ASSERT_EQ(run({"timeline", "--day", "2026-03-10", "--out", page}), 0);
    EXPECT_EQ(out_.str(), page + "\n");
    std::ifstream in(page, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              render_timeline({fixture()[0], odd}, utc_day()));
  });
}

// Several events and their watermark in one transaction: a failure stores none of them and
// leaves the watermark where it was.
TEST_P(Store_commands, EventsAndTheirWatermarkMoveTogether) {
  auto store = open();
  ASSERT_TRUE(store);
  Stored_session s;
  s.id = 42;
  s.last_act_update_tstp = 500;
  ASSERT_TRUE(store->create_session(s));
  s.id = 43;
  ASSERT_TRUE(store->create_session(s));
  // A trigger-free way to make the second statement fail: the sessions table goes away.
  sql("ALTER TABLE sessions RENAME TO sessions_away");
  EXPECT_FALSE(store->add_events(std::vector<Received_event>{{42, 1, event(1000, 1, "A", 1, "")}}));
  sql("ALTER TABLE sessions_away RENAME TO sessions");
  EXPECT_TRUE(store->events()->empty());
  EXPECT_EQ(store->find_session(42)->value().last_act_update_tstp, 500);

  ASSERT_TRUE(store->add_events(std::vector<Received_event>{{42, 1, event(1000, 1, "A", 1, "")},
                                                            {43, 1, event(2000, 1, "B", 1, "")},
                                                            {42, 1, event(900, 1, "C", 1, "")}}));
  EXPECT_EQ(store->events()->size(), 3u);
  EXPECT_EQ(store->find_session(42)->value().last_act_update_tstp, 1000);  // the newest start, not the last
  EXPECT_EQ(store->find_session(43)->value().last_act_update_tstp, 2000);
}

TEST_P(Store_commands, SchemaIsCreatedMigratedAndANewerOneRefused) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->create_session(session_42()));
  }
  EXPECT_TRUE(index_exists("events_by_start"));

  // A database of the first schema: without the second step's indexes (and on SQLite, from
  // before versions were kept, without the version table). Opening it migrates and keeps its data.
  sql("DROP INDEX events_by_start; DROP INDEX events_by_session");
  if (GetParam() == Store_kind::sqlite) {
    sql("DROP TABLE schema_version");
  } else {
    sql("UPDATE schema_version SET version = 1");
  }
  ASSERT_EQ(run({"events"}), 0);
  EXPECT_TRUE(index_exists("events_by_start"));
  EXPECT_TRUE(index_exists("events_by_session"));
  EXPECT_TRUE(*open()->find_session(42));

  // A newer program's database is refused by every command, and left as it is.
  sql("UPDATE schema_version SET version = " + std::to_string(schema_version + 1));
  const std::string refusal = "the database has schema version " + std::to_string(schema_version + 1) +
                              ", newer than the " + std::to_string(schema_version) + " this trellivo-server knows";
  for (const auto& args : std::vector<std::vector<std::string>>{{"events"}, {"session", "create"}, {"timeline"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(run(args), 1);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find(refusal), std::string::npos) << lines_[0];
  }
  auto refused = open_test_store(db_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find(refusal), std::string::npos);
  sql("UPDATE schema_version SET version = " + std::to_string(schema_version));
  EXPECT_TRUE(*open()->find_session(42));
}

INSTANTIATE_TEST_SUITE_P(Stores, Store_commands, ::testing::Values(Store_kind::sqlite, Store_kind::postgresql),
                         store_kind_name);

TEST(Store_location, DatabaseUrls) {
  const struct {
    std::string url;
    bool ok;
    std::string shown_or_error;
  } cases[] = {
      {"sqlite:/var/lib/trellivo/server.db", true, "sqlite:/var/lib/trellivo/server.db"},
      {"postgresql:///trellivo?host=/run/postgresql", true, "postgresql:///trellivo?host=/run/postgresql"},
      {"postgres://app:secret@db.example.test/trellivo", true, "postgres://app@db.example.test/trellivo"},
      {"postgresql://db.example.test/trellivo?user=app&password=secret&sslmode=require", true,
       "postgresql://db.example.test/trellivo?user=app&password=...&sslmode=require"},
      {"sqlite:", false, "needs a file path"},
      {"mysql://db/trellivo", false, "--database wants sqlite:PATH or a postgresql:// URI"},
      {"/var/lib/trellivo/server.db", false, "--database wants sqlite:PATH or a postgresql:// URI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto where = parse_database_url(c.url);
    ASSERT_EQ(where.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(where->shown, c.shown_or_error);
    } else {
      EXPECT_NE(where.error().message().find(c.shown_or_error), std::string::npos) << where.error().message();
    }
  }
}

// A PostgreSQL server that cannot be reached is an error line and status 1, nothing else.
TEST(Store_location, UnreachablePostgresIsAClearError) {
  std::vector<std::string> lines;
  Line_writer writer{[&](std::string_view l) { lines.emplace_back(l); },
                     [] { return std::chrono::system_clock::time_point{}; }};
  Logger log{writer};
  std::ostringstream out;
  const std::atomic<bool> stop = true;
  const std::string url = "postgresql:///trellivo?host=/nonexistent-trellivo-socket-dir&connect_timeout=2";
  EXPECT_EQ(run_command({"--database", url, "events"}, log, out, stop), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Cannot open the server store " + url + ": cannot connect to the database"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace trellivo::server
