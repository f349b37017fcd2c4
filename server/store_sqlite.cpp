// The SQLite store: one file, one connection under a lock, WAL so that readers in other
// processes (`events --follow`) do not wait for the server.
#include <sqlite3.h>

#include <functional>
#include <mutex>

#include "server/store.h"

namespace trellivo::server {
namespace {

using quic::fail;

// Schema steps: step N takes a database from version N-1 to N. Databases written before the
// schema had a version hold step 1's tables and count as version 1.
constexpr const char* schema_steps[] = {
    R"(CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY, account_id INTEGER, subs_id INTEGER, device_id INTEGER,
  last_act_update_tstp INTEGER, last_p_a_r_update_tstp INTEGER, hardware_id TEXT);
CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER, received_at INTEGER,
  timestamp_s INTEGER, duration_s INTEGER, end_s INTEGER, object_type INTEGER, app_cat_nb INTEGER,
  app_name TEXT, url TEXT, ext_id TEXT, doc_id INTEGER, doc_name TEXT, doc_version TEXT,
  apply_semantics INTEGER, state INTEGER, nb_occurrences INTEGER);
CREATE TABLE IF NOT EXISTS notifications (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER, received_at INTEGER,
  event_type INTEGER, event_cat_idx INTEGER, event_id INTEGER, event_id_str TEXT,
  timestamp_s INTEGER, subject TEXT, message TEXT);
CREATE TABLE IF NOT EXISTS apps (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, app_name TEXT, app_cat_nb INTEGER, cat_idx INTEGER);
CREATE TABLE IF NOT EXISTS apps_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER);
CREATE TABLE IF NOT EXISTS docs (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id INTEGER UNIQUE, account_id INTEGER, subs_id INTEGER,
  app_cat_nb INTEGER, name TEXT, url TEXT, content TEXT, created_by INTEGER, creation_tstp INTEGER);
CREATE TABLE IF NOT EXISTS favorites (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER UNIQUE, score REAL, cat_idx INTEGER,
  origin INTEGER, expiry_s INTEGER, name TEXT);
CREATE TABLE IF NOT EXISTS outgoing_events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, timestamp_s INTEGER, app_cat_nb INTEGER, app_name TEXT,
  doc_name TEXT);
CREATE TABLE IF NOT EXISTS projects (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, id INTEGER UNIQUE, subs_id INTEGER, cat_idx INTEGER,
  ref TEXT, name TEXT, parent_id INTEGER, description TEXT, sub_type TEXT);
)",
    schema_step_event_indexes,
};
static_assert(std::size(schema_steps) == schema_version);


// One prepared statement with positional bindings, finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return stmt_ != nullptr; }

  Statement& bind(std::int64_t v) {
    sqlite3_bind_int64(stmt_, ++index_, v);
    return *this;
  }
  Statement& bind_u(std::uint64_t v) { return bind(static_cast<std::int64_t>(v)); }
  Statement& bind(double v) {
    sqlite3_bind_double(stmt_, ++index_, v);
    return *this;
  }
  Statement& bind(const std::string& v) {
    sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::int64_t i64(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::uint64_t u64(int col) const { return static_cast<std::uint64_t>(i64(col)); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::string error() const { return sqlite3_errmsg(db_); }
  // For the next row of a statement run in a loop.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    index_ = 0;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int index_ = 0;
};

Result<void> run(Statement& s) {
  const int rc = s.step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail("database: " + s.error());
  return {};
}

template <class Row>
Result<std::vector<Row>> collect(Statement& s, const std::function<Row(Statement&)>& row) {
  if (!s.ok()) return fail("database: " + s.error());
  std::vector<Row> out;
  for (int rc = s.step();; rc = s.step()) {
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return fail("database: " + s.error());
    out.push_back(row(s));
  }
}


class Sqlite_store final : public Store {
 public:
  explicit Sqlite_store(sqlite3* db) : db_(db) {}
  ~Sqlite_store() override { sqlite3_close(db_); }
  Result<void> prepare_schema();

  Result<std::uint64_t> create_session(const Stored_session& s) override;
  Result<std::optional<Stored_session>> find_session(std::uint64_t id) override;
  Result<void> note_connection(std::uint64_t id, const std::string& hardware_id) override;
  Result<void> add_events(std::span<const Received_event> events) override;
  Result<void> add_notification(std::uint64_t session_id, const TRVX::Notification& n, std::int64_t now) override;
  Result<std::vector<Received_event>> events() override;
  Result<std::vector<TRVX::Event>> events_overlapping(std::int64_t from_s, std::int64_t to_s) override;
  Result<std::vector<Sequenced<Received_event>>> events_after(std::int64_t seq) override;
  Result<std::int64_t> last_event() override;
  Result<std::vector<Received_notification>> notifications() override;
  Result<Sequenced<TRVX::Apps_list>> apps() override;
  Result<std::vector<Sequenced<TRVX::Doc>>> docs_after(std::int64_t seq) override;
  Result<std::vector<Sequenced<TRVX::Favorite>>> favorites_after(std::int64_t seq) override;
  Result<std::vector<Sequenced<TRVX::Project>>> projects_after(std::int64_t seq) override;
  Result<std::vector<Sequenced<TRVX::Event>>> outgoing_events_after(std::int64_t seq) override;
  Result<Content_marks> content_marks() override;

 protected:
  Result<void> store_apps(const std::vector<TRVX::App_info>& apps, std::int64_t now) override;
  Result<void> store_doc(const TRVX::Doc& d) override;
  Result<void> store_favorite(const TRVX::Favorite& f) override;
  Result<void> store_project(const TRVX::Project& p) override;
  Result<void> store_outgoing_event(const TRVX::Event& e) override;

 private:
  Result<void> exec(const char* sql);
  Result<std::int64_t> single(const char* sql);
  sqlite3* db_;
  std::mutex mutex_;
};

}  // namespace

Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail(why);
  }
  auto store = std::make_unique<Sqlite_store>(db);
  if (auto r = store->prepare_schema(); !r) return std::unexpected(r.error());
  return store;
}

Result<void> Sqlite_store::prepare_schema() {
  std::lock_guard lock(mutex_);
  // Several processes may open one file at once: the first to take the write lock migrates.
  if (auto r = exec("PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 5000; BEGIN IMMEDIATE;"); !r) return r;
  auto migrate = [&]() -> Result<void> {
    if (auto r = exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !r) return r;
    auto recorded = single("SELECT COALESCE(MAX(version), -1) FROM schema_version");
    if (!recorded) return std::unexpected(recorded.error());
    auto version = *recorded;
    if (version < 0) {
      auto legacy = single("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sessions'");
      if (!legacy) return std::unexpected(legacy.error());
      version = *legacy > 0 ? 1 : 0;
    }
    if (auto newer = refuse_newer_schema(version); !newer) return newer;
    for (auto step = version; step < schema_version; ++step) {
      if (auto r = exec(schema_steps[step]); !r) return r;
    }
    if (auto r = exec("DELETE FROM schema_version"); !r) return r;
    Statement st(db_, "INSERT INTO schema_version (version) VALUES (?)");
    st.bind(std::int64_t{schema_version});
    return run(st);
  };
  if (auto r = migrate(); !r) {
    (void)exec("ROLLBACK");
    return r;
  }
  return exec("COMMIT");
}

Result<void> Sqlite_store::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message ? message : "unknown error";
    sqlite3_free(message);
    return fail("database: " + why);
  }
  return {};
}

Result<std::int64_t> Sqlite_store::single(const char* sql) {
  Statement st(db_, sql);
  if (st.step() != SQLITE_ROW) return fail("database: " + st.error());
  return st.i64(0);
}

Result<std::uint64_t> Sqlite_store::create_session(const Stored_session& s) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = s.id != 0 ? s.id : new_session_id();
  Statement st(db_,
               "INSERT INTO sessions (id, account_id, subs_id, device_id, last_act_update_tstp, "
               "last_p_a_r_update_tstp, hardware_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
  st.bind_u(id).bind_u(s.account_id).bind_u(s.subs_id).bind_u(s.device_id);
  st.bind(s.last_act_update_tstp).bind(s.last_p_a_r_update_tstp).bind(s.hardware_id);
  if (auto r = run(st); !r) return std::unexpected(r.error());
  return id;
}

Result<std::optional<Stored_session>> Sqlite_store::find_session(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT id, account_id, subs_id, device_id, last_act_update_tstp, "
               "last_p_a_r_update_tstp, hardware_id FROM sessions WHERE id = ?");
  st.bind_u(id);
  auto rows = collect<Stored_session>(st, [](Statement& r) {
    return Stored_session{r.u64(0), r.u64(1), r.u64(2), r.u64(3), r.i64(4), r.i64(5), r.text(6)};
  });
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Stored_session>();
  return std::optional<Stored_session>(rows->front());
}

Result<void> Sqlite_store::note_connection(std::uint64_t id, const std::string& hardware_id) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "UPDATE sessions SET hardware_id = ? WHERE id = ?");
  st.bind(hardware_id).bind_u(id);
  return run(st);
}

Result<void> Sqlite_store::add_events(std::span<const Received_event> events) {
  std::lock_guard lock(mutex_);
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  auto write = [&]() -> Result<void> {
    Statement st(db_,
                 "INSERT INTO events (session_id, received_at, timestamp_s, duration_s, end_s, object_type, "
                 "app_cat_nb, app_name, url, ext_id, doc_id, doc_name, doc_version, apply_semantics, "
                 "state, nb_occurrences) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Statement mark(db_, "UPDATE sessions SET last_act_update_tstp = MAX(last_act_update_tstp, ?) WHERE id = ?");
    for (const auto& r : events) {
      const auto& e = r.event;
      st.reset();
      st.bind_u(r.session_id).bind(r.received_at).bind(e.Timestamp_s).bind(e.Duration_s).bind(e.End_s);
      st.bind(std::int64_t{e.Object_type}).bind(std::int64_t{e.App_cat_nb}).bind(e.App_name).bind(e.URL);
      st.bind(e.Ext_id).bind_u(e.Doc_id).bind(e.Doc_name).bind(e.Doc_version);
      st.bind(std::int64_t{e.Apply_semantics}).bind(std::int64_t{e.State}).bind(std::int64_t{e.Nb_occurrences});
      if (auto ok = run(st); !ok) return ok;
      mark.reset();
      mark.bind(e.Timestamp_s).bind_u(r.session_id);
      if (auto ok = run(mark); !ok) return ok;
    }
    return {};
  };
  if (auto r = write(); !r) {
    (void)exec("ROLLBACK");
    return r;
  }
  return exec("COMMIT");
}

Result<void> Sqlite_store::add_notification(std::uint64_t session_id, const TRVX::Notification& n, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "INSERT INTO notifications (session_id, received_at, event_type, event_cat_idx, event_id, "
               "event_id_str, timestamp_s, subject, message) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.bind_u(session_id).bind(now).bind(std::int64_t{n.Event_type}).bind(std::int64_t{n.Event_cat_idx});
  st.bind_u(n.Event_id).bind(n.Event_id_str).bind(n.Timestamp_s).bind(n.Subject).bind(n.Message);
  return run(st);
}

namespace {

constexpr const char* event_columns =
    "session_id, received_at, timestamp_s, duration_s, end_s, object_type, app_cat_nb, app_name, url, ext_id, "
    "doc_id, doc_name, doc_version, apply_semantics, state, nb_occurrences";

// One row of `event_columns`, starting at column `first`.
Received_event event_row(Statement& r, int first) {
  const auto col = [first](int k) { return first + k; };
  Received_event out{r.u64(col(0)), r.i64(col(1)), {}};
  auto& e = out.event;
  e.Timestamp_s = r.i64(col(2));
  e.Duration_s = r.i64(col(3));
  e.End_s = r.i64(col(4));
  e.Object_type = static_cast<std::uint8_t>(r.i64(col(5)));
  e.App_cat_nb = static_cast<std::uint16_t>(r.i64(col(6)));
  e.App_name = r.text(col(7));
  e.URL = r.text(col(8));
  e.Ext_id = r.text(col(9));
  e.Doc_id = r.u64(col(10));
  e.Doc_name = r.text(col(11));
  e.Doc_version = r.text(col(12));
  e.Apply_semantics = r.i64(col(13)) != 0;
  e.State = static_cast<std::int32_t>(r.i64(col(14)));
  e.Nb_occurrences = static_cast<std::int32_t>(r.i64(col(15)));
  return out;
}

}  // namespace

Result<std::vector<Received_event>> Sqlite_store::events() {
  std::lock_guard lock(mutex_);
  Statement st(db_, (std::string("SELECT ") + event_columns + " FROM events ORDER BY seq").c_str());
  return collect<Received_event>(st, [](Statement& r) { return event_row(r, 0); });
}

Result<std::vector<Sequenced<Received_event>>> Sqlite_store::events_after(std::int64_t seq) {
  std::lock_guard lock(mutex_);
  Statement st(db_, (std::string("SELECT seq, ") + event_columns + " FROM events WHERE seq > ? ORDER BY seq").c_str());
  st.bind(seq);
  return collect<Sequenced<Received_event>>(st, [](Statement& r) {
    return Sequenced<Received_event>{r.i64(0), event_row(r, 1)};
  });
}

Result<std::vector<TRVX::Event>> Sqlite_store::events_overlapping(std::int64_t from_s, std::int64_t to_s) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT timestamp_s, duration_s, end_s, app_cat_nb, app_name, url, doc_name FROM events "
               "WHERE timestamp_s < ?2 AND timestamp_s + duration_s > ?1 ORDER BY timestamp_s, seq");
  st.bind(from_s).bind(to_s);
  return collect<TRVX::Event>(st, [](Statement& r) {
    TRVX::Event e;
    e.Timestamp_s = r.i64(0);
    e.Duration_s = r.i64(1);
    e.End_s = r.i64(2);
    e.Object_type = 3;
    e.App_cat_nb = static_cast<std::uint16_t>(r.i64(3));
    e.App_name = r.text(4);
    e.URL = r.text(5);
    e.Doc_name = r.text(6);
    return e;
  });
}

Result<std::int64_t> Sqlite_store::last_event() {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT COALESCE(MAX(seq), 0) FROM events");
  if (st.step() != SQLITE_ROW) return fail("database: " + st.error());
  return st.i64(0);
}

Result<std::vector<Received_notification>> Sqlite_store::notifications() {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT session_id, received_at, event_type, event_cat_idx, event_id, event_id_str, "
               "timestamp_s, subject, message FROM notifications ORDER BY seq");
  return collect<Received_notification>(st, [](Statement& r) {
    Received_notification out{r.u64(0), r.i64(1), {}};
    auto& n = out.notification;
    n.Event_type = static_cast<std::uint16_t>(r.i64(2));
    n.Event_cat_idx = static_cast<std::uint16_t>(r.i64(3));
    n.Event_id = r.u64(4);
    n.Event_id_str = r.text(5);
    n.Timestamp_s = r.i64(6);
    n.Subject = r.text(7);
    n.Message = r.text(8);
    return out;
  });
}

Result<void> Sqlite_store::store_apps(const std::vector<TRVX::App_info>& apps, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (auto r = exec("BEGIN; DELETE FROM apps;"); !r) return r;
  for (const auto& a : apps) {
    Statement st(db_, "INSERT INTO apps (app_name, app_cat_nb, cat_idx) VALUES (?, ?, ?)");
    st.bind(a.App_name).bind(std::int64_t{a.App_cat_nb}).bind(std::int64_t{a.Cat_idx});
    if (auto r = run(st); !r) {
      (void)exec("ROLLBACK;");
      return r;
    }
  }
  Statement change(db_, "INSERT INTO apps_changes (at) VALUES (?)");
  change.bind(now);
  if (auto r = run(change); !r) {
    (void)exec("ROLLBACK;");
    return r;
  }
  return exec("COMMIT;");
}

Result<void> Sqlite_store::store_doc(const TRVX::Doc& d) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "INSERT OR REPLACE INTO docs (id, account_id, subs_id, app_cat_nb, name, url, content, "
               "created_by, creation_tstp) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.bind_u(d.Id).bind_u(d.Account_id).bind_u(d.Subs_id).bind(std::int64_t{d.App_cat_nb});
  st.bind(d.Name).bind(d.Url).bind(d.Content).bind_u(d.Created_by).bind(d.Creation_tstp);
  return run(st);
}

Result<void> Sqlite_store::store_favorite(const TRVX::Favorite& f) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "INSERT OR REPLACE INTO favorites (project_id, score, cat_idx, origin, expiry_s, name) "
               "VALUES (?, ?, ?, ?, ?, ?)");
  st.bind_u(f.Project_id).bind(double{f.Score}).bind(std::int64_t{f.Cat_idx}).bind(std::int64_t{f.Origin});
  st.bind(f.Expiry_s).bind(f.Name);
  return run(st);
}

Result<void> Sqlite_store::store_project(const TRVX::Project& p) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "INSERT OR REPLACE INTO projects (id, subs_id, cat_idx, ref, name, parent_id, description, "
               "sub_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  st.bind_u(p.Id).bind_u(p.Subs_id).bind(std::int64_t{p.Cat_idx}).bind(p.Ref).bind(p.Name);
  st.bind_u(p.Parent_id).bind(p.Description).bind(p.Sub_type);
  return run(st);
}

Result<Sequenced<TRVX::Apps_list>> Sqlite_store::apps() {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT app_name, app_cat_nb, cat_idx FROM apps ORDER BY seq");
  auto rows = collect<TRVX::App_info>(st, [](Statement& r) {
    TRVX::App_info a;
    a.App_name = r.text(0);
    a.App_cat_nb = static_cast<std::uint16_t>(r.i64(1));
    a.Cat_idx = static_cast<std::uint16_t>(r.i64(2));
    return a;
  });
  if (!rows) return std::unexpected(rows.error());
  Statement changes(db_, "SELECT COALESCE(MAX(seq), 0) FROM apps_changes");
  if (changes.step() != SQLITE_ROW) return fail("database: " + changes.error());
  Sequenced<TRVX::Apps_list> out;
  out.seq = changes.i64(0);
  for (auto& a : *rows) out.record.Apps_info.emplace_back(std::move(a));
  return out;
}

Result<std::vector<Sequenced<TRVX::Doc>>> Sqlite_store::docs_after(std::int64_t seq) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT seq, id, account_id, subs_id, app_cat_nb, name, url, content, created_by, "
               "creation_tstp FROM docs WHERE seq > ? ORDER BY seq");
  st.bind(seq);
  return collect<Sequenced<TRVX::Doc>>(st, [](Statement& r) {
    Sequenced<TRVX::Doc> out;
    out.seq = r.i64(0);
    auto& d = out.record;
    d.Id = r.u64(1);
    d.Account_id = r.u64(2);
    d.Subs_id = r.u64(3);
    d.App_cat_nb = static_cast<std::uint16_t>(r.i64(4));
    d.Name = r.text(5);
    d.Url = r.text(6);
    d.Content = r.text(7);
    d.Created_by = r.u64(8);
    d.Creation_tstp = r.i64(9);
    return out;
  });
}

Result<std::vector<Sequenced<TRVX::Favorite>>> Sqlite_store::favorites_after(std::int64_t seq) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT seq, project_id, score, cat_idx, origin, expiry_s, name FROM favorites "
               "WHERE seq > ? ORDER BY seq");
  st.bind(seq);
  return collect<Sequenced<TRVX::Favorite>>(st, [](Statement& r) {
    Sequenced<TRVX::Favorite> out;
    out.seq = r.i64(0);
    auto& f = out.record;
    f.Project_id = r.u64(1);
    f.Score = static_cast<float>(r.real(2));
    f.Cat_idx = static_cast<std::uint16_t>(r.i64(3));
    f.Origin = static_cast<std::uint16_t>(r.i64(4));
    f.Expiry_s = r.i64(5);
    f.Name = r.text(6);
    return out;
  });
}

Result<std::vector<Sequenced<TRVX::Project>>> Sqlite_store::projects_after(std::int64_t seq) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT seq, id, subs_id, cat_idx, ref, name, parent_id, description, sub_type FROM projects "
               "WHERE seq > ? ORDER BY seq");
  st.bind(seq);
  return collect<Sequenced<TRVX::Project>>(st, [](Statement& r) {
    Sequenced<TRVX::Project> out;
    out.seq = r.i64(0);
    auto& p = out.record;
    p.Id = r.u64(1);
    p.Subs_id = r.u64(2);
    p.Cat_idx = static_cast<std::uint16_t>(r.i64(3));
    p.Ref = r.text(4);
    p.Name = r.text(5);
    p.Parent_id = r.u64(6);
    p.Description = r.text(7);
    p.Sub_type = r.text(8);
    return out;
  });
}

Result<void> Sqlite_store::store_outgoing_event(const TRVX::Event& e) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "INSERT INTO outgoing_events (timestamp_s, app_cat_nb, app_name, doc_name) VALUES (?, ?, ?, ?)");
  st.bind(e.Timestamp_s).bind(std::int64_t{e.App_cat_nb}).bind(e.App_name).bind(e.Doc_name);
  return run(st);
}

Result<std::vector<Sequenced<TRVX::Event>>> Sqlite_store::outgoing_events_after(std::int64_t seq) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT seq, timestamp_s, app_cat_nb, app_name, doc_name FROM outgoing_events WHERE seq > ? "
               "ORDER BY seq");
  st.bind(seq);
  return collect<Sequenced<TRVX::Event>>(st, [](Statement& r) {
    Sequenced<TRVX::Event> out;
    out.seq = r.i64(0);
    out.record.Timestamp_s = r.i64(1);
    out.record.App_cat_nb = static_cast<std::uint16_t>(r.i64(2));
    out.record.App_name = r.text(3);
    out.record.Doc_name = r.text(4);
    return out;
  });
}

Result<Content_marks> Sqlite_store::content_marks() {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT (SELECT COALESCE(MAX(seq), 0) FROM apps_changes), (SELECT COALESCE(MAX(seq), 0) FROM docs), "
               "(SELECT COALESCE(MAX(seq), 0) FROM favorites), (SELECT COALESCE(MAX(seq), 0) FROM projects), "
               "(SELECT COALESCE(MAX(seq), 0) FROM outgoing_events)");
  if (st.step() != SQLITE_ROW) return fail("database: " + st.error());
  return Content_marks{st.i64(0), st.i64(1), st.i64(2), st.i64(3), st.i64(4)};
}

}  // namespace trellivo::server
