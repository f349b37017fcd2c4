#pragma once
// The reference server's storage: sessions, the content it hands out and the records it receives.
// Two stores behave alike: SQLite in one file (the default) and PostgreSQL (several server
// processes on one database). Every statement binds its values.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quic/error.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/doc.h"
#include "wire/TRVX/event.h"
#include "wire/TRVX/favorite.h"
#include "wire/TRVX/notification.h"
#include "wire/TRVX/project.h"
#include "wire/TRVX/session.h"

namespace trellivo::server {

using quic::Result;

struct Stored_session {
  std::uint64_t id = 0;
  std::uint64_t account_id = 0;
  std::uint64_t subs_id = 0;
  std::uint64_t device_id = 0;
  std::int64_t last_act_update_tstp = 0;  // the watermark: newest event start received
  std::int64_t last_p_a_r_update_tstp = 0;
  std::string hardware_id;
};

struct Received_event {
  std::uint64_t session_id = 0;
  std::int64_t received_at = 0;
  TRVX::Event event;
};

struct Received_notification {
  std::uint64_t session_id = 0;
  std::int64_t received_at = 0;
  TRVX::Notification notification;
};

// Content rows carry a sequence number that only grows, so a connection can tell what is new.
template <class Record>
struct Sequenced {
  std::int64_t seq = 0;
  Record record;
};

// The newest sequence number of each kind of content: a change anywhere moves one of them.
struct Content_marks {
  std::int64_t apps = 0;
  std::int64_t docs = 0;
  std::int64_t favorites = 0;
  std::int64_t projects = 0;
  std::int64_t outgoing_events = 0;
  bool operator==(const Content_marks&) const = default;
};

// The schema version this program writes; a database of a newer one is refused.
inline constexpr int schema_version = 2;
// Schema step 2, the same on both stores: what `timeline` and a session's events are read by.
inline constexpr const char* schema_step_event_indexes = R"(
CREATE INDEX events_by_start ON events (timestamp_s);
CREATE INDEX events_by_session ON events (session_id, seq);
)";

class Store {
 public:
  virtual ~Store() = default;

  virtual Result<std::uint64_t> create_session(const Stored_session& s) = 0;  // id 0: a new random id
  virtual Result<std::optional<Stored_session>> find_session(std::uint64_t id) = 0;
  virtual Result<void> note_connection(std::uint64_t id, const std::string& hardware_id) = 0;
  // Stores the events and moves each one's session watermark (the newest event start) in one
  // transaction: a watermark is never read ahead of the events it confirms.
  virtual Result<void> add_events(std::span<const Received_event> events) = 0;
  Result<void> add_event(std::uint64_t session_id, const TRVX::Event& e, std::int64_t now);
  virtual Result<void> add_notification(std::uint64_t session_id, const TRVX::Notification& n,
                                        std::int64_t now) = 0;
  virtual Result<std::vector<Received_event>> events() = 0;
  // Events that overlap [from_s, to_s), by start time.
  virtual Result<std::vector<TRVX::Event>> events_overlapping(std::int64_t from_s, std::int64_t to_s) = 0;
  // Events stored after the one numbered `seq` (0: all), and the number of the newest one.
  virtual Result<std::vector<Sequenced<Received_event>>> events_after(std::int64_t seq) = 0;
  virtual Result<std::int64_t> last_event() = 0;
  virtual Result<std::vector<Received_notification>> notifications() = 0;

  // Content (these and the outgoing events below) is refused when its record would not fit in
  // one frame a client can take.
  Result<void> set_apps(const std::vector<TRVX::App_info>& apps);
  Result<void> put_doc(const TRVX::Doc& d);
  Result<void> put_favorite(const TRVX::Favorite& f);
  Result<void> put_project(const TRVX::Project& p);
  // The whole list and the sequence number of its last change.
  virtual Result<Sequenced<TRVX::Apps_list>> apps() = 0;
  virtual Result<std::vector<Sequenced<TRVX::Doc>>> docs_after(std::int64_t seq) = 0;
  virtual Result<std::vector<Sequenced<TRVX::Favorite>>> favorites_after(std::int64_t seq) = 0;
  virtual Result<std::vector<Sequenced<TRVX::Project>>> projects_after(std::int64_t seq) = 0;
  // Events the server sends on the control stream (their Doc_name is the client's current work).
  Result<void> add_outgoing_event(const TRVX::Event& e);
  virtual Result<std::vector<Sequenced<TRVX::Event>>> outgoing_events_after(std::int64_t seq) = 0;
  virtual Result<Content_marks> content_marks() = 0;
  Result<std::int64_t> last_outgoing_event();

 protected:
  virtual Result<void> store_apps(const std::vector<TRVX::App_info>& apps, std::int64_t now) = 0;
  virtual Result<void> store_doc(const TRVX::Doc& d) = 0;
  virtual Result<void> store_favorite(const TRVX::Favorite& f) = 0;
  virtual Result<void> store_project(const TRVX::Project& p) = 0;
  virtual Result<void> store_outgoing_event(const TRVX::Event& e) = 0;
};

// Fails for a database whose schema `found` is newer than this program's.
Result<void> refuse_newer_schema(std::int64_t found);

// A new random session id, readable on a command line.
std::uint64_t new_session_id();

// `sqlite:PATH`, or a libpq connection URI (postgresql://... or postgres://...).
struct Database_location {
  enum class Kind { sqlite, postgresql } kind = Kind::sqlite;
  std::string target;  // the file path, or the URI as given
  std::string shown;   // for messages: the URI without its password
};
Result<Database_location> parse_database_url(const std::string& url);

// Opens the store, creating or migrating its schema; a schema newer than `schema_version` is
// refused with an error that says so.
Result<std::unique_ptr<Store>> open_store(const Database_location& where);
Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& path);
Result<std::unique_ptr<Store>> open_postgres_store(const std::string& uri);

}  // namespace trellivo::server
