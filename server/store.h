#pragma once
// The reference server's storage in one SQLite file: sessions, the content it hands out and the
// records it receives. Every statement binds its values.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

class Store {
 public:
  static Result<std::unique_ptr<Store>> open(const std::string& path);
  ~Store();

  Result<std::uint64_t> create_session(const Stored_session& s);  // id 0: a new random id
  Result<std::optional<Stored_session>> find_session(std::uint64_t id);
  Result<void> note_connection(std::uint64_t id, const std::string& hardware_id);
  // Keeps the newest event start as the session's watermark.
  Result<void> add_event(std::uint64_t session_id, const TRVX::Event& e, std::int64_t now);
  Result<void> add_notification(std::uint64_t session_id, const TRVX::Notification& n, std::int64_t now);
  Result<std::vector<Received_event>> events();
  // Events that overlap [from_s, to_s), by start time.
  Result<std::vector<TRVX::Event>> events_overlapping(std::int64_t from_s, std::int64_t to_s);
  // Events stored after the one numbered `seq` (0: all), and the number of the newest one.
  Result<std::vector<Sequenced<Received_event>>> events_after(std::int64_t seq);
  Result<std::int64_t> last_event();
  Result<std::vector<Received_notification>> notifications();

  // Content (these and the outgoing events below) is refused when its record would not fit in
  // one frame a client can take.
  Result<void> set_apps(const std::vector<TRVX::App_info>& apps);
  Result<void> put_doc(const TRVX::Doc& d);
  Result<void> put_favorite(const TRVX::Favorite& f);
  Result<void> put_project(const TRVX::Project& p);
  // The whole list and the sequence number of its last change.
  Result<Sequenced<TRVX::Apps_list>> apps();
  Result<std::vector<Sequenced<TRVX::Doc>>> docs_after(std::int64_t seq);
  Result<std::vector<Sequenced<TRVX::Favorite>>> favorites_after(std::int64_t seq);
  Result<std::vector<Sequenced<TRVX::Project>>> projects_after(std::int64_t seq);
  // Events the server sends on the control stream (their Doc_name is the client's current work).
  Result<void> add_outgoing_event(const TRVX::Event& e);
  Result<std::vector<Sequenced<TRVX::Event>>> outgoing_events_after(std::int64_t seq);
  Result<std::int64_t> last_outgoing_event();

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  Result<void> exec(const char* sql);
  sqlite3* db_;
  std::mutex mutex_;
};

}  // namespace trellivo::server
