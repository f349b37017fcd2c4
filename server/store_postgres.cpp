// The PostgreSQL store, through libpq: several server processes share one database. Texts are
// kept as BYTEA: a client's texts are bytes that need not be UTF-8 nor free of NUL, and they come
// back exactly as sent, as from the SQLite store. Values travel as bound parameters.
#include <libpq-fe.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>

#include "server/store.h"

namespace trellivo::server {
namespace {

using quic::fail;

// Step N takes a database from version N-1 to N (the same versions as the SQLite store's).
constexpr const char* schema_steps[] = {
    R"(
CREATE TABLE sessions (
  id BIGINT PRIMARY KEY, account_id BIGINT, subs_id BIGINT, device_id BIGINT,
  last_act_update_tstp BIGINT, last_p_a_r_update_tstp BIGINT, hardware_id BYTEA);
CREATE TABLE events (
  seq BIGSERIAL PRIMARY KEY, session_id BIGINT, received_at BIGINT,
  timestamp_s BIGINT, duration_s BIGINT, end_s BIGINT, object_type BIGINT, app_cat_nb BIGINT,
  app_name BYTEA, url BYTEA, ext_id BYTEA, doc_id BIGINT, doc_name BYTEA, doc_version BYTEA,
  apply_semantics BIGINT, state BIGINT, nb_occurrences BIGINT);
CREATE TABLE notifications (
  seq BIGSERIAL PRIMARY KEY, session_id BIGINT, received_at BIGINT,
  event_type BIGINT, event_cat_idx BIGINT, event_id BIGINT, event_id_str BYTEA,
  timestamp_s BIGINT, subject BYTEA, message BYTEA);
CREATE TABLE apps (seq BIGSERIAL PRIMARY KEY, app_name BYTEA, app_cat_nb BIGINT, cat_idx BIGINT);
CREATE TABLE apps_changes (seq BIGSERIAL PRIMARY KEY, at BIGINT);
CREATE TABLE docs (
  seq BIGSERIAL PRIMARY KEY, id BIGINT UNIQUE, account_id BIGINT, subs_id BIGINT,
  app_cat_nb BIGINT, name BYTEA, url BYTEA, content BYTEA, created_by BIGINT, creation_tstp BIGINT);
CREATE TABLE favorites (
  seq BIGSERIAL PRIMARY KEY, project_id BIGINT UNIQUE, score DOUBLE PRECISION, cat_idx BIGINT,
  origin BIGINT, expiry_s BIGINT, name BYTEA);
CREATE TABLE outgoing_events (
  seq BIGSERIAL PRIMARY KEY, timestamp_s BIGINT, app_cat_nb BIGINT, app_name BYTEA, doc_name BYTEA);
CREATE TABLE projects (
  seq BIGSERIAL PRIMARY KEY, id BIGINT UNIQUE, subs_id BIGINT, cat_idx BIGINT,
  ref BYTEA, name BYTEA, parent_id BIGINT, description BYTEA, sub_type BYTEA);
)",
    schema_step_event_indexes,
};
static_assert(std::size(schema_steps) == schema_version);

// Any fixed number: the advisory lock under which one process at a time migrates the schema.
constexpr const char* migration_lock = "SELECT pg_advisory_xact_lock(7401622)";

std::string trimmed(const char* message) {
  std::string text = message ? message : "unknown error";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Bound values: numbers as text, texts as binary BYTEA.
class Params {
 public:
  Params& i(std::int64_t v) { return add(std::to_string(v), 0); }
  Params& u(std::uint64_t v) { return i(static_cast<std::int64_t>(v)); }
  Params& d(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return add(buf, 0);
  }
  Params& b(const std::string& bytes) { return add(bytes, 1); }
  int count() const { return static_cast<int>(values_.size()); }
  std::vector<const char*> pointers() const {
    std::vector<const char*> out;
    for (const auto& v : values_) out.push_back(v.data());
    return out;
  }
  std::vector<int> lengths() const {
    std::vector<int> out;
    for (const auto& v : values_) out.push_back(static_cast<int>(v.size()));
    return out;
  }
  const std::vector<int>& formats() const { return formats_; }

 private:
  Params& add(std::string v, int format) {
    values_.push_back(std::move(v));
    formats_.push_back(format);
    return *this;
  }
  std::deque<std::string> values_;
  std::vector<int> formats_;
};

class Rows {
 public:
  explicit Rows(PGresult* r) : r_(r) {}
  ~Rows() { PQclear(r_); }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  int size() const { return PQntuples(r_); }
  std::int64_t i64(int row, int col) const {
    std::int64_t v = 0;
    const char* text = PQgetvalue(r_, row, col);
    std::from_chars(text, text + PQgetlength(r_, row, col), v);
    return v;
  }
  std::uint64_t u64(int row, int col) const { return static_cast<std::uint64_t>(i64(row, col)); }
  bool ok() const {
    const auto status = PQresultStatus(r_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  std::string error() const { return trimmed(PQresultErrorMessage(r_)); }
  double real(int row, int col) const { return std::strtod(PQgetvalue(r_, row, col), nullptr); }
  // BYTEA in its text form: "\x" and two hex digits a byte.
  std::string bytes(int row, int col) const {
    const char* text = PQgetvalue(r_, row, col);
    const int length = PQgetlength(r_, row, col);
    std::string out;
    if (length < 2 || text[0] != '\\' || text[1] != 'x') return out;
    out.reserve(static_cast<std::size_t>(length - 2) / 2);
    const auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (int k = 2; k + 1 < length; k += 2) out.push_back(static_cast<char>(hex(text[k]) << 4 | hex(text[k + 1])));
    return out;
  }

 private:
  PGresult* r_;
};

// One connection; a failed one is reset before its next use.
class Pg {
 public:
  explicit Pg(PGconn* c) : c_(c) {}
  ~Pg() { PQfinish(c_); }
  Pg(const Pg&) = delete;
  Pg& operator=(const Pg&) = delete;

  Result<void> exec(const char* sql) {
    Rows r(PQexec(c_, sql));
    return check(r, sql);
  }
  Result<std::unique_ptr<Rows>> query(const std::string& sql, const Params& p = {}) {
    const auto values = p.pointers();
    const auto lengths = p.lengths();
    auto rows = std::make_unique<Rows>(PQexecParams(c_, sql.c_str(), p.count(), nullptr, values.data(),
                                                    lengths.data(), p.formats().data(), 0));
    if (auto ok = check(*rows, sql.c_str()); !ok) return std::unexpected(ok.error());
    return rows;
  }
  Result<void> run(const std::string& sql, const Params& p = {}) {
    auto r = query(sql, p);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  // Runs `body` in one transaction: committed when it succeeds, rolled back when not.
  Result<void> transaction(const std::function<Result<void>()>& body) {
    if (auto r = exec("BEGIN"); !r) return r;
    auto r = body();
    if (!r) {
      (void)exec("ROLLBACK");
      return r;
    }
    return exec("COMMIT");
  }
  void reset_if_broken() {
    if (PQstatus(c_) != CONNECTION_OK) PQreset(c_);
  }

 private:
  Result<void> check(const Rows& r, const char*) {
    if (r.ok()) return {};
    std::string why = r.error();
    if (why.empty()) why = trimmed(PQerrorMessage(c_));
    return fail("database: " + why);
  }
  PGconn* c_;
};

// A few connections shared by the server's threads; a caller waits while all are in use.
class Pool {
 public:
  Pool(std::string uri, std::size_t size) : uri_(std::move(uri)), size_(size) {}

  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Pg> pg) : pool_(pool), pg_(std::move(pg)) {}
    ~Lease() { pool_.give_back(std::move(pg_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Pg& pg() { return *pg_; }

   private:
    Pool& pool_;
    std::unique_ptr<Pg> pg_;
  };

  Result<std::unique_ptr<Lease>> take() {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [&] { return !idle_.empty() || made_ < size_; });
    if (!idle_.empty()) {
      auto pg = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      pg->reset_if_broken();
      return std::make_unique<Lease>(*this, std::move(pg));
    }
    ++made_;
    lock.unlock();
    auto pg = connect();
    if (!pg) {
      std::lock_guard again(mutex_);
      --made_;
      returned_.notify_one();
      return std::unexpected(pg.error());
    }
    return std::make_unique<Lease>(*this, std::move(*pg));
  }

  Result<std::unique_ptr<Pg>> connect() {
    PGconn* c = PQconnectdb(uri_.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      std::string why = trimmed(PQerrorMessage(c));
      PQfinish(c);
      return fail("cannot connect to the database: " + why);
    }
    auto pg = std::make_unique<Pg>(c);
    // Numbers and texts as this store reads them, whatever the server's defaults.
    if (auto r = pg->exec("SET bytea_output = 'hex'; SET client_min_messages = warning"); !r) {
      return std::unexpected(r.error());
    }
    return pg;
  }

 private:
  void give_back(std::unique_ptr<Pg> pg) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(pg));
    returned_.notify_one();
  }

  std::string uri_;
  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Pg>> idle_;
  std::size_t made_ = 0;
};

constexpr const char* event_columns =
    "session_id, received_at, timestamp_s, duration_s, end_s, object_type, app_cat_nb, app_name, url, ext_id, "
    "doc_id, doc_name, doc_version, apply_semantics, state, nb_occurrences";
constexpr int event_column_count = 16;

Received_event event_row(const Rows& r, int row, int first) {
  const auto col = [first](int k) { return first + k; };
  Received_event out{r.u64(row, col(0)), r.i64(row, col(1)), {}};
  auto& e = out.event;
  e.Timestamp_s = r.i64(row, col(2));
  e.Duration_s = r.i64(row, col(3));
  e.End_s = r.i64(row, col(4));
  e.Object_type = static_cast<std::uint8_t>(r.i64(row, col(5)));
  e.App_cat_nb = static_cast<std::uint16_t>(r.i64(row, col(6)));
  e.App_name = r.bytes(row, col(7));
  e.URL = r.bytes(row, col(8));
  e.Ext_id = r.bytes(row, col(9));
  e.Doc_id = r.u64(row, col(10));
  e.Doc_name = r.bytes(row, col(11));
  e.Doc_version = r.bytes(row, col(12));
  e.Apply_semantics = r.i64(row, col(13)) != 0;
  e.State = static_cast<std::int32_t>(r.i64(row, col(14)));
  e.Nb_occurrences = static_cast<std::int32_t>(r.i64(row, col(15)));
  return out;
}

// "($1, $2, ...), (...)": `rows` rows of `columns` placeholders.
std::string placeholders(std::size_t rows, int columns) {
  std::string out;
  int n = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    out += r == 0 ? "(" : ", (";
    for (int c = 0; c < columns; ++c) out += (c == 0 ? "$" : ", $") + std::to_string(++n);
    out += ")";
  }
  return out;
}

template <class Row>
Result<std::vector<Row>> collect(Result<std::unique_ptr<Rows>> rows, const std::function<Row(const Rows&, int)>& row) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<Row> out;
  out.reserve(static_cast<std::size_t>((*rows)->size()));
  for (int k = 0; k < (*rows)->size(); ++k) out.push_back(row(**rows, k));
  return out;
}

// Rows of one batch of events: the most a statement binds (65535 values) divided by 16 columns.
constexpr std::size_t events_per_statement = 4000;

class Postgres_store final : public Store {
 public:
  explicit Postgres_store(std::string uri) : pool_(std::move(uri), 4) {}

  Result<void> prepare_schema() {
    auto pg = pool_.take();
    if (!pg) return std::unexpected(pg.error());
    auto& c = (*pg)->pg();
    return c.transaction([&]() -> Result<void> {
      // Processes started together migrate one after the other.
      if (auto r = c.run(migration_lock); !r) return r;
      if (auto r = c.exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)"); !r) return r;
      auto found = c.query("SELECT COALESCE(MAX(version), 0) FROM schema_version");
      if (!found) return std::unexpected(found.error());
      const auto version = (*found)->i64(0, 0);
      if (auto newer = refuse_newer_schema(version); !newer) return newer;
      for (auto step = version; step < schema_version; ++step) {
        if (auto r = c.exec(schema_steps[step]); !r) return r;
      }
      if (auto r = c.exec("DELETE FROM schema_version"); !r) return r;
      return c.run("INSERT INTO schema_version (version) VALUES ($1)", Params().i(schema_version));
    });
  }

  Result<std::uint64_t> create_session(const Stored_session& s) override {
    const std::uint64_t id = s.id != 0 ? s.id : new_session_id();
    auto r = with([&](Pg& c) {
      return c.run(
          "INSERT INTO sessions (id, account_id, subs_id, device_id, last_act_update_tstp, "
          "last_p_a_r_update_tstp, hardware_id) VALUES ($1, $2, $3, $4, $5, $6, $7)",
          Params().u(id).u(s.account_id).u(s.subs_id).u(s.device_id).i(s.last_act_update_tstp).i(
              s.last_p_a_r_update_tstp).b(s.hardware_id));
    });
    if (!r) return std::unexpected(r.error());
    return id;
  }

  Result<std::optional<Stored_session>> find_session(std::uint64_t id) override {
    std::optional<Stored_session> found;
    auto r = with([&](Pg& c) -> Result<void> {
      auto rows = c.query(
          "SELECT id, account_id, subs_id, device_id, last_act_update_tstp, last_p_a_r_update_tstp, hardware_id "
          "FROM sessions WHERE id = $1",
          Params().u(id));
      if (!rows) return std::unexpected(rows.error());
      const auto& r = **rows;
      if (r.size() > 0) {
        found = Stored_session{r.u64(0, 0), r.u64(0, 1), r.u64(0, 2), r.u64(0, 3), r.i64(0, 4), r.i64(0, 5),
                               r.bytes(0, 6)};
      }
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return found;
  }

  Result<void> note_connection(std::uint64_t id, const std::string& hardware_id) override {
    return with([&](Pg& c) {
      return c.run("UPDATE sessions SET hardware_id = $1 WHERE id = $2", Params().b(hardware_id).u(id));
    });
  }

  Result<void> add_events(std::span<const Received_event> events) override {
    if (events.empty()) return {};
    return with([&](Pg& c) {
      return c.transaction([&]() -> Result<void> {
        // Numbers are handed out and committed in one order, so a reader that saw number N has
        // seen every number below it (`events --follow` reads by number).
        if (auto r = c.exec("LOCK TABLE events IN SHARE ROW EXCLUSIVE MODE"); !r) return r;
        for (std::size_t from = 0; from < events.size(); from += events_per_statement) {
          const auto part = events.subspan(from, std::min(events_per_statement, events.size() - from));
          Params p;
          for (const auto& r : part) {
            const auto& e = r.event;
            p.u(r.session_id).i(r.received_at).i(e.Timestamp_s).i(e.Duration_s).i(e.End_s).i(e.Object_type);
            p.i(e.App_cat_nb).b(e.App_name).b(e.URL).b(e.Ext_id).u(e.Doc_id).b(e.Doc_name).b(e.Doc_version);
            p.i(e.Apply_semantics ? 1 : 0).i(e.State).i(e.Nb_occurrences);
          }
          if (auto r = c.run(std::string("INSERT INTO events (") + event_columns + ") VALUES " +
                                 placeholders(part.size(), event_column_count),
                             p);
              !r) {
            return r;
          }
        }
        // Each session's newest start, moved in the same transaction as its events.
        std::vector<std::pair<std::uint64_t, std::int64_t>> marks;
        for (const auto& r : events) {
          auto it = std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.first == r.session_id; });
          if (it == marks.end()) {
            marks.emplace_back(r.session_id, r.event.Timestamp_s);
          } else {
            it->second = std::max(it->second, r.event.Timestamp_s);
          }
        }
        for (std::size_t from = 0; from < marks.size(); from += events_per_statement) {
          const auto count = std::min(events_per_statement, marks.size() - from);
          Params p;
          for (std::size_t k = from; k < from + count; ++k) p.u(marks[k].first).i(marks[k].second);
          std::string values;
          for (std::size_t k = 0; k < count; ++k) {
            values += (k == 0 ? "($" : ", ($") + std::to_string(2 * k + 1) + "::bigint, $" + std::to_string(2 * k + 2) +
                      "::bigint)";
          }
          if (auto r = c.run("UPDATE sessions AS s SET last_act_update_tstp = GREATEST(s.last_act_update_tstp, v.m) "
                             "FROM (VALUES " + values + ") AS v (id, m) WHERE s.id = v.id",
                             p);
              !r) {
            return r;
          }
        }
        return {};
      });
    });
  }

  Result<void> add_notification(std::uint64_t session_id, const TRVX::Notification& n, std::int64_t now) override {
    return with([&](Pg& c) {
      return c.run(
          "INSERT INTO notifications (session_id, received_at, event_type, event_cat_idx, event_id, "
          "event_id_str, timestamp_s, subject, message) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
          Params().u(session_id).i(now).i(n.Event_type).i(n.Event_cat_idx).u(n.Event_id).b(n.Event_id_str).i(
              n.Timestamp_s).b(n.Subject).b(n.Message));
    });
  }

  Result<std::vector<Received_event>> events() override {
    return read<Received_event>(std::string("SELECT ") + event_columns + " FROM events ORDER BY seq", {},
                                [](const Rows& r, int k) { return event_row(r, k, 0); });
  }

  Result<std::vector<TRVX::Event>> events_overlapping(std::int64_t from_s, std::int64_t to_s) override {
    return read<TRVX::Event>(
        "SELECT timestamp_s, duration_s, end_s, app_cat_nb, app_name, url, doc_name FROM events "
        "WHERE timestamp_s < $2 AND timestamp_s + duration_s > $1 ORDER BY timestamp_s, seq",
        Params().i(from_s).i(to_s), [](const Rows& r, int k) {
          TRVX::Event e;
          e.Timestamp_s = r.i64(k, 0);
          e.Duration_s = r.i64(k, 1);
          e.End_s = r.i64(k, 2);
          e.Object_type = 3;
          e.App_cat_nb = static_cast<std::uint16_t>(r.i64(k, 3));
          e.App_name = r.bytes(k, 4);
          e.URL = r.bytes(k, 5);
          e.Doc_name = r.bytes(k, 6);
          return e;
        });
  }

  Result<std::vector<Sequenced<Received_event>>> events_after(std::int64_t seq) override {
    return read<Sequenced<Received_event>>(
        std::string("SELECT seq, ") + event_columns + " FROM events WHERE seq > $1 ORDER BY seq", Params().i(seq),
        [](const Rows& r, int k) { return Sequenced<Received_event>{r.i64(k, 0), event_row(r, k, 1)}; });
  }

  Result<std::int64_t> last_event() override { return number("SELECT COALESCE(MAX(seq), 0) FROM events"); }

  Result<std::vector<Received_notification>> notifications() override {
    return read<Received_notification>(
        "SELECT session_id, received_at, event_type, event_cat_idx, event_id, event_id_str, timestamp_s, subject, "
        "message FROM notifications ORDER BY seq",
        {}, [](const Rows& r, int k) {
          Received_notification out{r.u64(k, 0), r.i64(k, 1), {}};
          auto& n = out.notification;
          n.Event_type = static_cast<std::uint16_t>(r.i64(k, 2));
          n.Event_cat_idx = static_cast<std::uint16_t>(r.i64(k, 3));
          n.Event_id = r.u64(k, 4);
          n.Event_id_str = r.bytes(k, 5);
          n.Timestamp_s = r.i64(k, 6);
          n.Subject = r.bytes(k, 7);
          n.Message = r.bytes(k, 8);
          return out;
        });
  }

  Result<Sequenced<TRVX::Apps_list>> apps() override {
    Sequenced<TRVX::Apps_list> out;
    auto r = with([&](Pg& c) {
      // Both reads see one state of the list.
      return c.transaction([&]() -> Result<void> {
        if (auto r = c.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"); !r) return r;
        auto rows = c.query("SELECT app_name, app_cat_nb, cat_idx FROM apps ORDER BY seq");
        if (!rows) return std::unexpected(rows.error());
        for (int k = 0; k < (*rows)->size(); ++k) {
          TRVX::App_info a;
          a.App_name = (*rows)->bytes(k, 0);
          a.App_cat_nb = static_cast<std::uint16_t>((*rows)->i64(k, 1));
          a.Cat_idx = static_cast<std::uint16_t>((*rows)->i64(k, 2));
          out.record.Apps_info.emplace_back(std::move(a));
        }
        auto seq = c.query("SELECT COALESCE(MAX(seq), 0) FROM apps_changes");
        if (!seq) return std::unexpected(seq.error());
        out.seq = (*seq)->i64(0, 0);
        return {};
      });
    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  Result<std::vector<Sequenced<TRVX::Doc>>> docs_after(std::int64_t seq) override {
    return read<Sequenced<TRVX::Doc>>(
        "SELECT seq, id, account_id, subs_id, app_cat_nb, name, url, content, created_by, creation_tstp FROM docs "
        "WHERE seq > $1 ORDER BY seq",
        Params().i(seq), [](const Rows& r, int k) {
          Sequenced<TRVX::Doc> out;
          out.seq = r.i64(k, 0);
          auto& d = out.record;
          d.Id = r.u64(k, 1);
          d.Account_id = r.u64(k, 2);
          d.Subs_id = r.u64(k, 3);
          d.App_cat_nb = static_cast<std::uint16_t>(r.i64(k, 4));
          d.Name = r.bytes(k, 5);
          d.Url = r.bytes(k, 6);
          d.Content = r.bytes(k, 7);
          d.Created_by = r.u64(k, 8);
          d.Creation_tstp = r.i64(k, 9);
          return out;
        });
  }

  Result<std::vector<Sequenced<TRVX::Favorite>>> favorites_after(std::int64_t seq) override {
    return read<Sequenced<TRVX::Favorite>>(
        "SELECT seq, project_id, score, cat_idx, origin, expiry_s, name FROM favorites WHERE seq > $1 ORDER BY seq",
        Params().i(seq), [](const Rows& r, int k) {
          Sequenced<TRVX::Favorite> out;
          out.seq = r.i64(k, 0);
          auto& f = out.record;
          f.Project_id = r.u64(k, 1);
          f.Score = static_cast<float>(r.real(k, 2));
          f.Cat_idx = static_cast<std::uint16_t>(r.i64(k, 3));
          f.Origin = static_cast<std::uint16_t>(r.i64(k, 4));
          f.Expiry_s = r.i64(k, 5);
          f.Name = r.bytes(k, 6);
          return out;
        });
  }

  Result<std::vector<Sequenced<TRVX::Project>>> projects_after(std::int64_t seq) override {
    return read<Sequenced<TRVX::Project>>(
        "SELECT seq, id, subs_id, cat_idx, ref, name, parent_id, description, sub_type FROM projects "
        "WHERE seq > $1 ORDER BY seq",
        Params().i(seq), [](const Rows& r, int k) {
          Sequenced<TRVX::Project> out;
          out.seq = r.i64(k, 0);
          auto& p = out.record;
          p.Id = r.u64(k, 1);
          p.Subs_id = r.u64(k, 2);
          p.Cat_idx = static_cast<std::uint16_t>(r.i64(k, 3));
          p.Ref = r.bytes(k, 4);
          p.Name = r.bytes(k, 5);
          p.Parent_id = r.u64(k, 6);
          p.Description = r.bytes(k, 7);
          p.Sub_type = r.bytes(k, 8);
          return out;
        });
  }

  Result<std::vector<Sequenced<TRVX::Event>>> outgoing_events_after(std::int64_t seq) override {
    return read<Sequenced<TRVX::Event>>(
        "SELECT seq, timestamp_s, app_cat_nb, app_name, doc_name FROM outgoing_events WHERE seq > $1 ORDER BY seq",
        Params().i(seq), [](const Rows& r, int k) {
          Sequenced<TRVX::Event> out;
          out.seq = r.i64(k, 0);
          out.record.Timestamp_s = r.i64(k, 1);
          out.record.App_cat_nb = static_cast<std::uint16_t>(r.i64(k, 2));
          out.record.App_name = r.bytes(k, 3);
          out.record.Doc_name = r.bytes(k, 4);
          return out;
        });
  }

  Result<Content_marks> content_marks() override {
    Content_marks marks;
    auto r = with([&](Pg& c) -> Result<void> {
      auto rows = c.query(
          "SELECT (SELECT COALESCE(MAX(seq), 0) FROM apps_changes), (SELECT COALESCE(MAX(seq), 0) FROM docs), "
          "(SELECT COALESCE(MAX(seq), 0) FROM favorites), (SELECT COALESCE(MAX(seq), 0) FROM projects), "
          "(SELECT COALESCE(MAX(seq), 0) FROM outgoing_events)");
      if (!rows) return std::unexpected(rows.error());
      const auto& m = **rows;
      marks = Content_marks{m.i64(0, 0), m.i64(0, 1), m.i64(0, 2), m.i64(0, 3), m.i64(0, 4)};
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return marks;
  }

 protected:
  // Content is written under a lock on its table, so its numbers are committed in order and a
  // connection that has sent up to number N never misses a lower one committed later.
  Result<void> store_apps(const std::vector<TRVX::App_info>& apps, std::int64_t now) override {
    return locked_write("apps", [&](Pg& c) -> Result<void> {
      if (auto r = c.exec("LOCK TABLE apps_changes IN SHARE ROW EXCLUSIVE MODE; DELETE FROM apps"); !r) return r;
      for (const auto& a : apps) {
        if (auto r = c.run("INSERT INTO apps (app_name, app_cat_nb, cat_idx) VALUES ($1, $2, $3)",
                           Params().b(a.App_name).i(a.App_cat_nb).i(a.Cat_idx));
            !r) {
          return r;
        }
      }
      return c.run("INSERT INTO apps_changes (at) VALUES ($1)", Params().i(now));
    });
  }

  Result<void> store_doc(const TRVX::Doc& d) override {
    return locked_write("docs", [&](Pg& c) -> Result<void> {
      // A replaced row gets a new number, so connected clients are sent it again.
      if (auto r = c.run("DELETE FROM docs WHERE id = $1", Params().u(d.Id)); !r) return r;
      return c.run(
          "INSERT INTO docs (id, account_id, subs_id, app_cat_nb, name, url, content, created_by, creation_tstp) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
          Params().u(d.Id).u(d.Account_id).u(d.Subs_id).i(d.App_cat_nb).b(d.Name).b(d.Url).b(d.Content).u(
              d.Created_by).i(d.Creation_tstp));
    });
  }

  Result<void> store_favorite(const TRVX::Favorite& f) override {
    return locked_write("favorites", [&](Pg& c) -> Result<void> {
      if (auto r = c.run("DELETE FROM favorites WHERE project_id = $1", Params().u(f.Project_id)); !r) return r;
      return c.run(
          "INSERT INTO favorites (project_id, score, cat_idx, origin, expiry_s, name) VALUES ($1, $2, $3, $4, $5, $6)",
          Params().u(f.Project_id).d(f.Score).i(f.Cat_idx).i(f.Origin).i(f.Expiry_s).b(f.Name));
    });
  }

  Result<void> store_project(const TRVX::Project& p) override {
    return locked_write("projects", [&](Pg& c) -> Result<void> {
      if (auto r = c.run("DELETE FROM projects WHERE id = $1", Params().u(p.Id)); !r) return r;
      return c.run(
          "INSERT INTO projects (id, subs_id, cat_idx, ref, name, parent_id, description, sub_type) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
          Params().u(p.Id).u(p.Subs_id).i(p.Cat_idx).b(p.Ref).b(p.Name).u(p.Parent_id).b(p.Description).b(
              p.Sub_type));
    });
  }

  Result<void> store_outgoing_event(const TRVX::Event& e) override {
    return locked_write("outgoing_events", [&](Pg& c) {
      return c.run("INSERT INTO outgoing_events (timestamp_s, app_cat_nb, app_name, doc_name) VALUES ($1, $2, $3, $4)",
                   Params().i(e.Timestamp_s).i(e.App_cat_nb).b(e.App_name).b(e.Doc_name));
    });
  }

 private:
  Result<void> with(const std::function<Result<void>(Pg&)>& body) {
    auto lease = pool_.take();
    if (!lease) return std::unexpected(lease.error());
    return body((*lease)->pg());
  }

  Result<void> locked_write(const char* table, const std::function<Result<void>(Pg&)>& body) {
    return with([&](Pg& c) {
      return c.transaction([&]() -> Result<void> {
        if (auto r = c.exec((std::string("LOCK TABLE ") + table + " IN SHARE ROW EXCLUSIVE MODE").c_str()); !r) {
          return r;
        }
        return body(c);
      });
    });
  }

  template <class Row>
  Result<std::vector<Row>> read(const std::string& sql, const Params& p,
                                const std::function<Row(const Rows&, int)>& row) {
    std::vector<Row> out;
    auto r = with([&](Pg& c) -> Result<void> {
      auto rows = collect<Row>(c.query(sql, p), row);
      if (!rows) return std::unexpected(rows.error());
      out = std::move(*rows);
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
  }

  Result<std::int64_t> number(const char* sql) {
    std::int64_t value = 0;
    auto r = with([&](Pg& c) -> Result<void> {
      auto rows = c.query(sql);
      if (!rows) return std::unexpected(rows.error());
      value = (*rows)->i64(0, 0);
      return {};
    });
    if (!r) return std::unexpected(r.error());
    return value;
  }

  Pool pool_;
};

}  // namespace

Result<std::unique_ptr<Store>> open_postgres_store(const std::string& uri) {
  auto store = std::make_unique<Postgres_store>(uri);
  if (auto r = store->prepare_schema(); !r) return std::unexpected(r.error());
  return store;
}

}  // namespace trellivo::server
