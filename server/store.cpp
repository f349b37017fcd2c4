#include "server/store.h"

#include <gnutls/crypto.h>

#include <ctime>

#include "server/frame_limit.h"

namespace trellivo::server {

Result<void> Store::add_event(std::uint64_t session_id, const TRVX::Event& e, std::int64_t now) {
  const Received_event one{session_id, now, e};
  return add_events(std::span(&one, 1));
}

Result<void> Store::set_apps(const std::vector<TRVX::App_info>& apps) {
  TRVX::Apps_list list;
  for (const auto& a : apps) list.Apps_info.emplace_back(a);
  if (auto r = check_fits_in_frame(list, "The apps list"); !r) return r;
  return store_apps(apps, static_cast<std::int64_t>(std::time(nullptr)));
}

Result<void> Store::put_doc(const TRVX::Doc& d) {
  if (auto r = check_fits_in_frame(d, "Document " + std::to_string(d.Id)); !r) return r;
  return store_doc(d);
}

Result<void> Store::put_favorite(const TRVX::Favorite& f) {
  if (auto r = check_fits_in_frame(f, "Favourite " + std::to_string(f.Project_id)); !r) return r;
  return store_favorite(f);
}

Result<void> Store::put_project(const TRVX::Project& p) {
  if (auto r = check_fits_in_frame(p, "Task " + std::to_string(p.Id)); !r) return r;
  return store_project(p);
}

Result<void> Store::add_outgoing_event(const TRVX::Event& e) {
  if (auto r = check_fits_in_frame(e, "The event"); !r) return r;
  return store_outgoing_event(e);
}

Result<std::int64_t> Store::last_outgoing_event() {
  auto marks = content_marks();
  if (!marks) return std::unexpected(marks.error());
  return marks->outgoing_events;
}

Result<void> refuse_newer_schema(std::int64_t found) {
  if (found <= schema_version) return {};
  return quic::fail("the database has schema version " + std::to_string(found) + ", newer than the " +
                    std::to_string(schema_version) +
                    " this trellivo-server knows: it was written by a newer trellivo-server; run that one");
}

std::uint64_t new_session_id() {
  std::uint64_t id = 0;
  while (id == 0) {
    gnutls_rnd(GNUTLS_RND_NONCE, &id, sizeof id);
    id >>= 12;
  }
  return id;
}

Result<Database_location> parse_database_url(const std::string& url) {
  Database_location where;
  if (url.starts_with("sqlite:")) {
    where.target = url.substr(7);
    if (where.target.empty()) return quic::fail("--database sqlite: needs a file path (sqlite:PATH)");
    where.shown = url;
    return where;
  }
  if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
    where.kind = Database_location::Kind::postgresql;
    where.target = url;
    // A password never reaches a log line: user:password@ shows as user@, password=... as password=....
    where.shown = url;
    const auto scheme_end = url.find("://") + 3;
    const auto at = url.find('@', scheme_end);
    const auto colon = url.find(':', scheme_end);
    if (at != std::string::npos && colon != std::string::npos && colon < at) {
      where.shown = url.substr(0, colon) + url.substr(at);
    }
    for (auto p = where.shown.find("password="); p != std::string::npos; p = where.shown.find("password=", p + 1)) {
      const auto value = p + 9;
      const auto end = where.shown.find('&', value);
      where.shown.replace(value, end == std::string::npos ? std::string::npos : end - value, "...");
    }
    return where;
  }
  return quic::fail("--database wants sqlite:PATH or a postgresql:// URI, not \"" + url + "\"");
}

Result<std::unique_ptr<Store>> open_store(const Database_location& where) {
  if (where.kind == Database_location::Kind::postgresql) return open_postgres_store(where.target);
  return open_sqlite_store(where.target);
}

}  // namespace trellivo::server
