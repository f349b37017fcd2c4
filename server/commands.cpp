#include "server/commands.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "quic/address.h"
#include "quic/listener.h"
#include "quic/tls.h"
#include "server/connection_session.h"
#include "server/event_table.h"
#include "server/pki.h"
#include "server/serve.h"
#include "server/store.h"
#include "server/timeline.h"
#include "server/versions.h"

namespace trellivo::server {
namespace {

constexpr const char* usage = R"(usage: trellivo-server [--data DIR] [--database URL] COMMAND ...
       trellivo-server --help
  --database sqlite:PATH | postgresql://...   where the data live (default: sqlite:DIR/server.db)
  serve [--listen HOST:PORT] [--share-port] [--cert FILE --key FILE] [--server-text TEXT] [--lang LANG]
        [--min-version V] [--latest-version V]
        [--refuse] [--reply-delay-ms N] [--close-stream S:K] [--empty-frame S]
        [--malformed-frame S] [--oversized-frame S] [--drop-after-ms N]
  ca-file                           path of the CA certificate clients must trust
  session create [--id N] [--account N] [--subs N] [--device N] [--watermark UNIX_SECONDS]
  apps set NAME=CATEGORY[,INDEX] ...
  favorite add PROJECT_ID NAME [--cat N] [--score F]
  task add ID NAME [--cat N] [--description TEXT]
  doc add ID NAME [--url URL] [--content TEXT] [--cat N]
  working-on DOC_NAME [--app NAME] [--cat N]   an event sent to connected clients
  events [--follow]                 received events as a table; --follow: events as they arrive
  notifications                     received notifications as a table
  timeline [--day YYYY-MM-DD] [--out FILE]  one day, local midnight to midnight (default today), as HTML
Versions are 1.3.1.10 or one number; a stream S is 0-5 or control, apps, docs, favs, notifs, tasks.
)";

std::string default_data_dir() {
  if (const char* v = std::getenv("TRELLIVO_SERVER_DATA"); v && *v) return v;
  if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v) return std::string(v) + "/trellivo-server";
  if (const char* v = std::getenv("HOME"); v && *v) return std::string(v) + "/.local/share/trellivo-server";
  return "trellivo-server-data";
}

// Positional words and --name value options; --flag alone for the names in `flags`.
struct Parsed {
  std::vector<std::string> words;
  std::map<std::string, std::string> options;
  std::string error;
};

Parsed parse(const std::vector<std::string>& args, std::size_t from, const std::vector<std::string>& flags) {
  Parsed p;
  for (std::size_t i = from; i < args.size(); ++i) {
    const auto& a = args[i];
    if (!a.starts_with("--")) {
      p.words.push_back(a);
      continue;
    }
    const std::string name = a.substr(2);
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      // A std::string, not the literal: GCC 12 at -O3 reports a false -Wrestrict on the literal.
      p.options[name] = std::string("1");
    } else if (i + 1 < args.size()) {
      p.options[name] = args[++i];
    } else {
      p.error = "missing value for --";
      p.error += name;
    }
  }
  return p;
}

template <class T>
std::optional<T> number(const std::string& text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<int> stream_index(const std::string& text) {
  static const std::map<std::string, int> names{{"control", 0}, {"apps", 1},   {"docs", 2},
                                                {"favs", 3},    {"notifs", 4}, {"tasks", 5}};
  if (auto it = names.find(text); it != names.end()) return it->second;
  auto n = number<int>(text);
  if (n && *n >= 0 && *n < stream_count) return n;
  return std::nullopt;
}

std::string utc(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string cell(std::string text, std::size_t width) {
  if (text.size() >= width) {
    text.resize(width - 2);
    text += '~';
  }
  text.resize(width, ' ');
  return text;
}

class Command_line {
 public:
  Command_line(Logger& log, std::ostream& out) : log_(log), out_(out) {}

  int fail(const std::string& text) {
    log_.Error(text);
    return 2;
  }

  int serve(const Parsed& p, const std::string& data_dir, const Database_location& database,
            const std::atomic<bool>& stop) {
    Server_settings settings;
    const std::string listen = p.options.contains("listen") ? p.options.at("listen") : "127.0.0.1:4433";
    settings.server_text = p.options.contains("server-text") ? p.options.at("server-text") : listen;
    if (p.options.contains("lang")) settings.lang = p.options.at("lang");
    for (const auto& [name, field] : {std::pair{"min-version", &settings.minimum_client_version},
                                      std::pair{"latest-version", &settings.latest_client_version}}) {
      if (!p.options.contains(name)) continue;
      auto v = parse_version(p.options.at(name));
      if (!v) return fail(std::string("bad version for --") + name + ": " + p.options.at(name));
      *field = *v;
    }
    auto& f = settings.faults;
    f.refuse = p.options.contains("refuse");
    if (p.options.contains("reply-delay-ms")) {
      auto ms = number<int>(p.options.at("reply-delay-ms"));
      if (!ms) return fail("bad --reply-delay-ms");
      f.reply_delay = std::chrono::milliseconds(*ms);
    }
    if (p.options.contains("drop-after-ms")) {
      auto ms = number<int>(p.options.at("drop-after-ms"));
      if (!ms) return fail("bad --drop-after-ms");
      f.drop_after = std::chrono::milliseconds(*ms);
    }
    if (p.options.contains("close-stream")) {
      const auto& v = p.options.at("close-stream");
      const auto colon = v.find(':');
      auto s = stream_index(v.substr(0, colon));
      auto k = colon == std::string::npos ? std::optional<int>(0) : number<int>(v.substr(colon + 1));
      if (!s || !k) return fail("bad --close-stream (want STREAM:FRAMES): " + v);
      f.close_stream = *s;
      f.close_after_frames = *k;
    }
    for (const auto& [name, field] : {std::pair{"empty-frame", &f.empty_frame_stream},
                                      std::pair{"malformed-frame", &f.malformed_frame_stream},
                                      std::pair{"oversized-frame", &f.oversized_frame_stream}}) {
      if (!p.options.contains(name)) continue;
      auto s = stream_index(p.options.at(name));
      if (!s) return fail(std::string("bad stream for --") + name + ": " + p.options.at(name));
      *field = *s;
    }

    if (auto fits = check_session_reply_fits(settings); !fits) return fail(fits.error().message());

    quic::Listen_options options;
    options.share_port = p.options.contains("share-port");
    if (p.options.contains("cert") || p.options.contains("key")) {
      if (!p.options.contains("cert") || !p.options.contains("key")) return fail("--cert and --key go together");
      options.certificate_file = p.options.at("cert");
      options.key_file = p.options.at("key");
    } else {
      auto where = quic::split_host_port(listen);
      if (!where) return fail(where.error().message());
      std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
      if (std::find(names.begin(), names.end(), where->host) == names.end()) names.push_back(where->host);
      auto pki = ensure_pki(data_dir, names);
      if (!pki) return fail("Cannot prepare the certificate: " + pki.error().message());
      options.certificate_file = pki->server.certificate;
      options.key_file = pki->server.key;
      log_.Info("Clients trust this server with ", quic::extra_ca_variable, "=", pki->ca_certificate);
    }
    auto store = open(database);
    if (!store) return 1;
    auto listener = quic::Listener::listen(listen, options);
    if (!listener) return fail("Cannot listen on " + listen + ": " + listener.error().message());
    // The bound port, so that "--listen 127.0.0.1:0" tells its caller where to connect.
    log_.Info("Listening on ", listen.substr(0, listen.rfind(':') + 1), (*listener)->port(), " (QUIC, ALPN trvx)");
    serve_connections(**listener, *store, settings, log_, stop);
    return 0;
  }

  std::unique_ptr<Store> open(const Database_location& database) {
    if (database.kind == Database_location::Kind::sqlite) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(database.target).parent_path(), ec);
    }
    auto store = open_store(database);
    if (!store) {
      log_.Error("Cannot open the server store ", database.shown, ": ", store.error().message());
      return nullptr;
    }
    return std::move(*store);
  }

  int session_create(Store& store, const Parsed& p) {
    Stored_session s;
    const struct {
      const char* name;
      std::uint64_t* field;
    } fields[] = {{"id", &s.id}, {"account", &s.account_id}, {"subs", &s.subs_id}, {"device", &s.device_id}};
    for (const auto& f : fields) {
      if (!p.options.contains(f.name)) continue;
      auto v = number<std::uint64_t>(p.options.at(f.name));
      if (!v) return fail(std::string("bad --") + f.name);
      *f.field = *v;
    }
    if (p.options.contains("watermark")) {
      auto v = number<std::int64_t>(p.options.at("watermark"));
      if (!v) return fail("bad --watermark");
      s.last_act_update_tstp = *v;
    }
    auto id = store.create_session(s);
    if (!id) return fail(id.error().message());
    out_ << *id << "\n";
    return 0;
  }

  int apps_set(Store& store, const Parsed& p) {
    std::vector<TRVX::App_info> apps;
    for (std::size_t i = 2; i < p.words.size(); ++i) {
      const auto& w = p.words[i];
      const auto eq = w.rfind('=');
      if (eq == std::string::npos) return fail("want NAME=CATEGORY[,INDEX]: " + w);
      const auto rest = w.substr(eq + 1);
      const auto comma = rest.find(',');
      auto cat = number<std::uint16_t>(rest.substr(0, comma));
      auto idx = comma == std::string::npos ? std::optional<std::uint16_t>(0) : number<std::uint16_t>(rest.substr(comma + 1));
      if (!cat || !idx) return fail("want NAME=CATEGORY[,INDEX]: " + w);
      TRVX::App_info a;
      a.App_name = w.substr(0, eq);
      a.App_cat_nb = *cat;
      a.Cat_idx = *idx;
      apps.push_back(a);
    }
    auto r = store.set_apps(apps);
    return r ? 0 : fail(r.error().message());
  }

  template <class Record>
  int put(Store& store, const Record& record, Result<void> (Store::*put)(const Record&)) {
    auto r = (store.*put)(record);
    return r ? 0 : fail(r.error().message());
  }

  int add_content(Store& store, const std::string& what, const Parsed& p) {
    if (p.words.size() < 4) return fail(usage);
    auto id = number<std::uint64_t>(p.words[2]);
    if (!id) return fail("bad id: " + p.words[2]);
    const std::string& name = p.words[3];
    auto opt_u16 = [&](const char* key) -> std::optional<std::uint16_t> {
      return p.options.contains(key) ? number<std::uint16_t>(p.options.at(key)) : std::optional<std::uint16_t>(0);
    };
    auto text = [&](const char* key) { return p.options.contains(key) ? p.options.at(key) : std::string(); };
    auto cat = opt_u16("cat");
    if (!cat) return fail("bad --cat");
    if (what == "favorite") {
      TRVX::Favorite f;
      f.Project_id = *id;
      f.Name = name;
      f.Cat_idx = *cat;
      if (p.options.contains("score")) f.Score = std::strtof(p.options.at("score").c_str(), nullptr);
      return put(store, f, &Store::put_favorite);
    }
    if (what == "task") {
      TRVX::Project t;
      t.Id = *id;
      t.Name = name;
      t.Cat_idx = *cat;
      t.Description = text("description");
      return put(store, t, &Store::put_project);
    }
    TRVX::Doc d;
    d.Id = *id;
    d.Name = name;
    d.App_cat_nb = *cat;
    d.Url = text("url");
    d.Content = text("content");
    d.Creation_tstp = static_cast<std::int64_t>(std::time(nullptr));
    return put(store, d, &Store::put_doc);
  }

  int working_on(Store& store, const Parsed& p) {
    if (p.words.size() < 2) return fail(usage);
    TRVX::Event e;
    e.Timestamp_s = static_cast<std::int64_t>(std::time(nullptr));
    e.Doc_name = p.words[1];
    if (p.options.contains("app")) e.App_name = p.options.at("app");
    if (p.options.contains("cat")) {
      auto cat = number<std::uint16_t>(p.options.at("cat"));
      if (!cat) return fail("bad --cat");
      e.App_cat_nb = *cat;
    }
    return put(store, e, &Store::add_outgoing_event);
  }

  int events(Store& store) {
    auto rows = store.events();
    if (!rows) return fail(rows.error().message());
    out_ << cell("SESSION", 14) << cell("START (UTC)", 20) << cell("SECONDS", 8) << cell("CAT", 5)
         << cell("APPLICATION", 22) << cell("DOCUMENT", 32) << "URL\n";
    for (const auto& r : *rows) {
      const auto& e = r.event;
      out_ << cell(std::to_string(r.session_id), 14) << cell(utc(e.Timestamp_s), 20)
           << cell(std::to_string(e.Duration_s), 8) << cell(std::to_string(e.App_cat_nb), 5)
           << cell(e.App_name, 22) << cell(e.Doc_name, 32) << e.URL << "\n";
    }
    return 0;
  }

  // Prints each event stored from now on, polling once a second, until stopped or the reader of
  // the output goes away.
  int follow_events(Store& store, const std::atomic<bool>& stop) {
    auto seen = store.last_event();
    if (!seen) return fail(seen.error().message());
    out_ << follow_header() << std::flush;
    while (!stop) {
      auto rows = store.events_after(*seen);
      if (!rows) return fail(rows.error().message());
      for (const auto& r : *rows) {
        out_ << follow_row(r.record.event);
        *seen = r.seq;
      }
      if (!(out_ << std::flush)) return 1;
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  int notifications(Store& store) {
    auto rows = store.notifications();
    if (!rows) return fail(rows.error().message());
    out_ << cell("SESSION", 14) << cell("TIME (UTC)", 20) << cell("TYPE", 5) << cell("CAT", 5)
         << cell("PROJECT", 12) << cell("SUBJECT", 28) << "MESSAGE\n";
    for (const auto& r : *rows) {
      const auto& n = r.notification;
      out_ << cell(std::to_string(r.session_id), 14) << cell(utc(n.Timestamp_s), 20)
           << cell(std::to_string(n.Event_type), 5) << cell(std::to_string(n.Event_cat_idx), 5)
           << cell(std::to_string(n.Event_id), 12) << cell(n.Subject, 28) << n.Message << "\n";
    }
    return 0;
  }

 private:
  Logger& log_;
  std::ostream& out_;
};

}  // namespace

int run_command(const std::vector<std::string>& args, Logger& log, std::ostream& out, const std::atomic<bool>& stop) {
  // Asked for anywhere, even after a command or before its values: the usage is the answer.
  if (std::ranges::any_of(args, [](const std::string& a) { return a == "--help" || a == "-h"; }) ||
      (!args.empty() && args[0] == "help")) {
    out << usage;
    return 0;
  }
  Command_line cli(log, out);
  std::string data_dir = default_data_dir();
  std::optional<std::string> database_url;
  std::size_t first = 0;
  while (first + 1 < args.size() && (args[first] == "--data" || args[first] == "--database")) {
    (args[first] == "--data" ? data_dir : database_url.emplace()) = args[first + 1];
    first += 2;
  }
  const Parsed p = parse(args, first, {"refuse", "follow", "share-port"});
  if (!p.error.empty()) return cli.fail(p.error);
  const std::string command = p.words.empty() ? "" : p.words[0];
  const std::string sub = p.words.size() > 1 ? p.words[1] : "";
  const bool known = command == "serve" || command == "ca-file" || command == "timeline" ||
                     (command == "session" && sub == "create") || (command == "apps" && sub == "set") ||
                     ((command == "favorite" || command == "task" || command == "doc") && sub == "add") ||
                     command == "working-on" || command == "events" || command == "notifications";
  // Nothing is created for a command that is not one.
  if (!known) {
    out << usage;
    return 2;
  }
  auto database = parse_database_url(database_url.value_or("sqlite:" + data_dir + "/server.db"));
  if (!database) return cli.fail(database.error().message());
  if (command == "serve") return cli.serve(p, data_dir, *database, stop);
  if (command == "ca-file") {
    out << data_dir << "/ca.pem\n";
    return 0;
  }
  if (command == "timeline") return timeline_command(data_dir, *database, p.options, log, out);
  auto store = cli.open(*database);
  if (!store) return 1;
  if (command == "session") return cli.session_create(*store, p);
  if (command == "apps") return cli.apps_set(*store, p);
  if (command == "favorite" || command == "task" || command == "doc") return cli.add_content(*store, command, p);
  if (command == "working-on") return cli.working_on(*store, p);
  if (command == "events") return p.options.contains("follow") ? cli.follow_events(*store, stop) : cli.events(*store);
  return cli.notifications(*store);
}

}  // namespace trellivo::server
