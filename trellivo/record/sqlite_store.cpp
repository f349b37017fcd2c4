// The local record in one SQLite database, "record.sqlite" in the data folder.
//
// Journal: WAL, so that the day view's reads never wait for the writer, nor the writer for them.
// synchronous=NORMAL: in WAL mode a commit is in the log file before it returns, so it survives
// the process being killed; only a power cut may take back the last commits, never the
// database's consistency. The record is a view: delivery to the server rests on the unsent store,
// which syncs every activity itself, so the record spares the disk a sync per activity.
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "trellivo/record/record_store.h"
#include "trellivo/tracking/set_aside_name.h"

namespace trellivo::record {

namespace {

namespace fs = std::filesystem;

// The layout this program writes; a database of another is set aside.
constexpr std::int64_t layout_version = 1;
constexpr int busy_wait_ms = 2000;

fs::path native_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string text_of(sqlite3* db, int code) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return text + " (" + std::to_string(code) + ")";
}

bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    code_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& bind(int index, std::span<const std::uint8_t> blob) {
    if (stmt_) sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() {
    if (!stmt_) return code_;
    code_ = sqlite3_step(stmt_);
    return code_;
  }
  std::int64_t i64(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }
  std::span<const std::uint8_t> blob(int column) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
  }
  int code() const { return code_; }
  Error error() const { return Error(text_of(db_, code_)); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

// Runs a statement that returns no rows.
std::expected<void, Error> run(sqlite3* db, std::string_view sql) {
  Statement s(db, sql);
  const int rc = s.step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(s.error());
  return {};
}

struct Connection_closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, Connection_closer>;

struct Open_failure {
  bool damaged;  // not a database, failed its check, or of another layout: set it aside
  std::string text;
};

constexpr std::string_view schema[] = {
    "CREATE TABLE IF NOT EXISTS activity("
    " seq INTEGER PRIMARY KEY,"  // the order they finished
    " start_s INTEGER NOT NULL,"
    " end_s INTEGER NOT NULL,"
    " sent BLOB NOT NULL,"  // the Event's encoding, byte for byte what the server is sent
    " waiting INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS activity_by_end ON activity(end_s)",
    "CREATE INDEX IF NOT EXISTS activity_by_start ON activity(start_s)",
    "CREATE INDEX IF NOT EXISTS activity_waiting ON activity(waiting, start_s) WHERE waiting = 1",
    "CREATE TABLE IF NOT EXISTS gap("
    " id INTEGER PRIMARY KEY,"
    " start_s INTEGER NOT NULL,"
    " end_s INTEGER NOT NULL,"
    " kind INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS gap_by_end ON gap(end_s)",
    "PRAGMA user_version = 1",
};

// The first column of a statement's first row, as text; the statement is done with on return.
std::expected<std::string, Open_failure> first_text(sqlite3* db, std::string_view sql) {
  Statement s(db, sql);
  if (s.step() != SQLITE_ROW) return std::unexpected(Open_failure{is_damage(s.code()), s.error().text});
  return s.text(0);
}

std::expected<Connection, Open_failure> open_writer(const std::string& path) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (opened != SQLITE_OK) return std::unexpected(Open_failure{is_damage(opened), text_of(raw, opened)});
  sqlite3_busy_timeout(db.get(), busy_wait_ms);
  // The first read of the file: a file that is not a database fails here.
  const auto journal = first_text(db.get(), "PRAGMA journal_mode = WAL");
  if (!journal) return std::unexpected(journal.error());
  if (*journal != "wal") return std::unexpected(Open_failure{false, "the journal mode stays " + *journal});
  const auto verdict = first_text(db.get(), "PRAGMA integrity_check(1)");
  if (!verdict) return std::unexpected(verdict.error());
  if (*verdict != "ok") return std::unexpected(Open_failure{true, "integrity check: " + *verdict});
  const auto version = first_text(db.get(), "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  if (*version != "0" && *version != std::to_string(layout_version)) {
    return std::unexpected(Open_failure{true, "layout " + *version + " is not this program's"});
  }
  for (const auto sql : {"PRAGMA synchronous = NORMAL", "BEGIN IMMEDIATE"}) {
    if (auto done = run(db.get(), sql); !done) return std::unexpected(Open_failure{false, done.error().text});
  }
  for (const auto sql : schema) {
    if (auto done = run(db.get(), sql); !done) {
      (void)run(db.get(), "ROLLBACK");
      return std::unexpected(Open_failure{false, done.error().text});
    }
  }
  if (auto done = run(db.get(), "COMMIT"); !done) {
    (void)run(db.get(), "ROLLBACK");
    return std::unexpected(Open_failure{false, done.error().text});
  }
  return db;
}

// Moves the database and its log aside under one fresh name; the shared-memory index is rebuilt
// from them and is only removed.
std::expected<std::string, Error> set_aside(const std::string& path, std::int64_t now) {
  const std::string base = set_aside_name(path, now);
  std::error_code error;
  for (int n = 1; n <= 100; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (fs::exists(native_path(aside), error) || fs::exists(native_path(aside + "-wal"), error)) continue;
    if (fs::exists(native_path(path + "-wal"), error)) {
      fs::rename(native_path(path + "-wal"), native_path(aside + "-wal"), error);
      if (error) return std::unexpected(Error(error.message()));
    }
    fs::rename(native_path(path), native_path(aside), error);
    if (error) return std::unexpected(Error(error.message()));
    fs::remove(native_path(path + "-shm"), error);
    return aside;
  }
  return std::unexpected(Error("every name for the damaged file is taken: " + base));
}

class Sqlite_store final : public Record_store {
 public:
  Sqlite_store(Connection writer, std::string path, Logger& log)
      : writer_(std::move(writer)), path_(std::move(path)), log_(log) {}

  std::expected<void, Error> keep(const dayview::Day_activity& activity) override {
    const auto encoded = activity.sent.MarshalBinary();
    if (!encoded) return std::unexpected(Error(encoded.error().message()));
    Statement s(writer_.get(),
                "INSERT INTO activity(start_s, end_s, sent, waiting) SELECT ?1, ?2, ?3, ?4"
                " WHERE NOT EXISTS (SELECT 1 FROM activity WHERE start_s = ?1 AND sent = ?3)");
    s.bind(1, activity.sent.Timestamp_s).bind(2, activity.sent.End_s).bind(3, *encoded);
    s.bind(4, activity.waiting ? 1 : 0);
    return done(s);
  }

  std::expected<void, Error> confirm(std::int64_t watermark) override {
    Statement s(writer_.get(),
                "UPDATE activity SET waiting = 0 WHERE waiting = 1 AND seq <="
                " (SELECT min(seq) FROM activity WHERE waiting = 1 AND start_s = ?1)");
    s.bind(1, watermark);
    return done(s);
  }

  std::expected<void, Error> mark_written(const TRVX::Event& sent) override {
    const auto encoded = sent.MarshalBinary();
    if (!encoded) return std::unexpected(Error(encoded.error().message()));
    Statement s(writer_.get(), "UPDATE activity SET waiting = 0 WHERE waiting = 1 AND start_s = ?1 AND sent = ?2");
    s.bind(1, sent.Timestamp_s).bind(2, *encoded);
    return done(s);
  }

  std::expected<void, Error> note_gap(const dayview::Day_gap& gap) override {
    Statement s(writer_.get(), "INSERT INTO gap(start_s, end_s, kind) VALUES(?1, ?2, ?3)");
    s.bind(1, gap.start_s).bind(2, gap.end_s).bind(3, static_cast<std::int64_t>(gap.kind));
    return done(s);
  }

  std::expected<void, Error> forget_before(std::int64_t cutoff_s) override {
    if (auto begun = run(writer_.get(), "BEGIN IMMEDIATE"); !begun) return begun;
    for (const auto sql : {"DELETE FROM activity WHERE end_s < ?1", "DELETE FROM gap WHERE end_s < ?1"}) {
      Statement s(writer_.get(), sql);
      s.bind(1, cutoff_s);
      if (auto deleted = done(s); !deleted) {
        (void)run(writer_.get(), "ROLLBACK");
        return deleted;
      }
    }
    if (auto committed = run(writer_.get(), "COMMIT"); !committed) {
      (void)run(writer_.get(), "ROLLBACK");
      return committed;
    }
    return {};
  }

  std::expected<dayview::Day_record, Error> read_day(std::int64_t start_s, std::int64_t end_s) const override {
    std::lock_guard lock(read_mutex_);
    auto reader = reader_locked();
    if (!reader) return std::unexpected(reader.error());
    sqlite3* db = *reader;
    // One read transaction: the activities and the gaps as of one moment.
    if (auto begun = run(db, "BEGIN"); !begun) return std::unexpected(begun.error());
    auto read = read_locked(db, start_s, end_s);
    (void)run(db, "COMMIT");
    return read;
  }

  std::expected<std::size_t, Error> waiting() const override {
    std::lock_guard lock(read_mutex_);
    auto reader = reader_locked();
    if (!reader) return std::unexpected(reader.error());
    Statement s(*reader, "SELECT count(*) FROM activity WHERE waiting = 1");
    if (s.step() != SQLITE_ROW) return std::unexpected(s.error());
    return static_cast<std::size_t>(s.i64(0));
  }

 private:
  static std::expected<void, Error> done(Statement& s) {
    if (s.step() != SQLITE_DONE) return std::unexpected(s.error());
    return {};
  }

  // A connection of its own for reading, opened at the first read.
  std::expected<sqlite3*, Error> reader_locked() const {
    if (reader_) return reader_.get();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection db(raw);
    if (opened != SQLITE_OK) return std::unexpected(Error(text_of(raw, opened)));
    sqlite3_busy_timeout(db.get(), busy_wait_ms);
    reader_ = std::move(db);
    return reader_.get();
  }

  std::expected<dayview::Day_record, Error> read_locked(sqlite3* db, std::int64_t start_s, std::int64_t end_s) const {
    dayview::Day_record day;
    // Overlapping [start_s, end_s); an activity of no length counts when its instant is inside.
    Statement activities(db,
                         "SELECT sent, waiting FROM activity WHERE end_s >= ?1 AND start_s < ?2"
                         " AND (end_s > ?1 OR start_s = end_s) ORDER BY seq");
    activities.bind(1, start_s).bind(2, end_s);
    std::size_t unreadable = 0;
    int rc = SQLITE_ROW;
    while ((rc = activities.step()) == SQLITE_ROW) {
      dayview::Day_activity activity;
      if (!activity.sent.Unmarshal(activities.blob(0))) {
        ++unreadable;
        continue;
      }
      activity.waiting = activities.i64(1) != 0;
      day.activities.push_back(std::move(activity));
    }
    if (rc != SQLITE_DONE) return std::unexpected(activities.error());
    if (unreadable) log_.Error("Local record: activities that no longer decode left out: ", unreadable);

    Statement gaps(db,
                   "SELECT start_s, end_s, kind FROM gap WHERE end_s >= ?1 AND start_s < ?2"
                   " AND (end_s > ?1 OR start_s = end_s) ORDER BY start_s, id");
    gaps.bind(1, start_s).bind(2, end_s);
    while ((rc = gaps.step()) == SQLITE_ROW) {
      const std::int64_t kind = gaps.i64(2);
      day.gaps.push_back(dayview::Day_gap{
          .start_s = gaps.i64(0),
          .end_s = gaps.i64(1),
          .kind = kind == static_cast<std::int64_t>(dayview::Day_gap::Kind::paused) ? dayview::Day_gap::Kind::paused
                                                                                    : dayview::Day_gap::Kind::away,
      });
    }
    if (rc != SQLITE_DONE) return std::unexpected(gaps.error());
    return day;
  }

  Connection writer_;
  std::string path_;
  Logger& log_;
  mutable std::mutex read_mutex_;
  mutable Connection reader_;
};

}  // namespace

std::unique_ptr<Record_store> open_record_store(const Record_place& place) {
  Logger& log = place.log;
  const std::string path = place.data_path + std::string(record_file_name);
  std::error_code error;
  if (fs::is_directory(native_path(path), error)) {
    log.Error("Local record is off: a folder stands where its database belongs: ", path);
    return nullptr;
  }
  auto opened = open_writer(path);
  if (!opened && opened.error().damaged) {
    const auto aside = set_aside(path, place.now());
    if (!aside) {
      log.Error("Local record is off: ", path, " is damaged (", opened.error().text,
                ") and cannot be set aside: ", aside.error());
      return nullptr;
    }
    log.Error("Local record: ", path, " is damaged (", opened.error().text, "), set aside as ", *aside);
    opened = open_writer(path);
  }
  if (!opened) {
    log.Error("Local record is off: cannot open ", path, ": ", opened.error().text);
    return nullptr;
  }
  return std::make_unique<Sqlite_store>(std::move(*opened), path, log);
}

}  // namespace trellivo::record
