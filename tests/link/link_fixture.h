#pragma once
// A link wired to doubles: a scripted server, the menu's calls, the store, the notifier and the
// process, with its session file in a scratch data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link_doubles.h"
#include "tests/tracking/log_capture.h"
#include "trellivo/link/server_link.h"

namespace trellivo::link::testing {

namespace fs = std::filesystem;

inline const char* const title_keys[] = {"Connecting", "Connected", "Error", "Offline", "Version out of date",
                                         "Connected. Please update the client.",
                                         "Not connected! Please update your software."};

class Link_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = fs::temp_directory_path() /
            ("trellivo-link-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_);
    fs::create_directories(data_);
    dialer.reset();
    notifier.clear();
    log.clear();
    std_log.clear();
    servers.clear();
    translations.set_lang("en");
    std::string table = R"({"en": {)";
    std::string fr = R"("fr": {)";
    for (const char* key : title_keys) {
      table += std::string("\"") + key + "\": \"" + key + "\",";
      fr += std::string("\"") + key + "\": \"fr " + key + "\",";
    }
    table.pop_back();
    fr.pop_back();
    (void)translations.merge_json(table + "}, " + fr + "}}", [](std::string_view) {});
  }

  void TearDown() override {
    end_link();
    fs::remove_all(data_);
  }

  // The servers closed, the tasks their closing starts finished, then the link: a case that makes
  // several links in turn ends each one so.
  void end_link() {
    for (auto& side : servers) side->close();
    tasks.join_all();
    link.reset();
    tasks.join_all();
    servers.clear();
  }

  Link_ports ports() {
    return Link_ports{
        .queues = {act_q, apps_q, docs_q, favs_q, notifs_q, tasks_q},
        .menu =
            {
                .set_connected_title = [this](const std::string& t) { record(titles, t); },
                .enable_online_items = [this](bool on) { record(online_items, on); },
                .rebuild_menu = [this] { record(rebuilds, true); },
                .update_working_on_menu = [this](const TRVX::Event& e) { record(working_on, e); },
                .add_fav = [this](const TRVX::Favorite& f) { record(favs, f); },
                .add_task = [this](const TRVX::Project& p) { record(projects, p); },
                .udpate_monitored_apps = [this](const TRVX::Apps_list& l) { record(apps_lists, l); },
            },
        .store =
            {
                .unsent_after = [this](std::uint64_t after) { return store.unsent_after(after); },
                .confirm = [this](std::int64_t w, bool durable) { store.confirm(w, durable); },
            },
        .process =
            {
                .executable_path = [] { return std::expected<std::string, Error>("/opt/trellivo/bin/trellivo"); },
                .start =
                    [this](const std::string& program, const std::vector<Env_var>& env) {
                      std::lock_guard lock(mutex);
                      restarts.push_back({program, env});
                      return std::expected<void, Error>();
                    },
                .exit = [this](int status) { record(exits, status); },
            },
        .dialer = *dialer_in_use,
        .notifier = notifier,
        .translations = translations,
        .log = log.logger(),
        .std_log = std_log.logger().writer(),
        .watermark = watermark,
        .now_s = [this] { return now.load(); },
        .get_env =
            [this](std::string_view name) {
              std::lock_guard lock(mutex);
              const auto it = env.find(std::string(name));
              return it == env.end() ? std::string() : it->second;
            },
        .update_address = "https://app.test/download",
        .start_task = [this](std::function<void()> job) { tasks.start(std::move(job)); },
        .sleep = [](std::chrono::seconds) {},
        .print_line = [this](std::string_view l) { record(counter_lines, std::string(l)); },
        .reply_limit = reply_limit,
        .files = *files,
    };
  }

  Server_link& make_link(bool with_senders = true) { return make_link(ports(), with_senders); }
  Server_link& make_link(Link_ports with, bool with_senders = true) {
    link = std::make_unique<Server_link>(std::move(with));
    link->set_installation({data_.string() + "/", "/opt/trellivo", "hw-1"});
    if (with_senders) link->start_sending_tasks();
    return *link;
  }

  // A saved session, as a previous connection left it.
  void save_session(const TRVX::Session& s) {
    auto bytes = s.MarshalBinary();
    std::ofstream(session_path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  fs::path session_path() const { return data_ / ("session_" + env.at("TRV_server") + ".bin"); }
  std::optional<TRVX::Session> saved_session() const {
    std::ifstream in(session_path(), std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TRVX::Session s;
    if (!s.Unmarshal(bytes)) return std::nullopt;
    return s;
  }

  // A server that will answer the next dial with this reply.
  std::shared_ptr<Server_side> server_answering(const TRVX::Session& reply) {
    auto side = dialer.prepare();
    servers.push_back(side);
    side->stream(0).send(framed_record(reply));
    return side;
  }

  TRVX::Session accepted(std::uint64_t id = 42) {
    TRVX::Session s;
    s.Id = id;
    s.Server = "srv1.example:4433";
    s.Minimum_client_version = 0x1000000000000;
    s.Last_act_update_tstp = 500;
    s.Lang = "en";
    return s;
  }

  bool logged(std::string_view text) const {
    for (const auto& l : log.lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    for (const auto& l : std_log.lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  template <class T>
  void record(std::vector<T>& into, T value) {
    std::lock_guard lock(mutex);
    into.push_back(std::move(value));
  }
  template <class T>
  std::vector<T> seen(const std::vector<T>& what) {
    std::lock_guard lock(mutex);
    return what;
  }

  static QARTA::Window_info activity(std::int64_t start, std::int64_t duration, std::string title = "doc") {
    QARTA::Window_info a;
    a.Timestamp = start;
    a.Duration = duration;
    a.Title = title;
    a.Curated_title = title;
    a.Owner.emplace().Name = "Editor";
    a.App_cat_nb = 3;
    return a;
  }

  std::mutex mutex;
  std::map<std::string, std::string> env{{"TRV_server", "srv1"}, {"TRV_port", "4433"}};
  std::vector<std::string> titles;
  std::vector<bool> online_items;
  std::vector<bool> rebuilds;
  std::vector<TRVX::Event> working_on;
  std::vector<TRVX::Favorite> favs;
  std::vector<TRVX::Project> projects;
  std::vector<TRVX::Apps_list> apps_lists;
  std::vector<int> exits;
  std::vector<std::string> counter_lines;
  struct Restart {
    std::string program;
    std::vector<Env_var> env;
  };
  std::vector<Restart> restarts;

  Bounded_queue<QARTA::Window_info> act_q{1000};
  Bounded_queue<TRVX::Apps_list> apps_q{100};
  Bounded_queue<TRVX::Doc> docs_q{100};
  Bounded_queue<TRVX::Favorite> favs_q{100};
  Bounded_queue<TRVX::Notification> notifs_q{100};
  Bounded_queue<TRVX::Project> tasks_q{100};
  Scripted_dialer dialer;
  Dialer* dialer_in_use = &dialer;
  std::vector<std::shared_ptr<Server_side>> servers;
  Recording_notifier notifier;
  Translations translations;
  trellivo::testing::Log_capture log;
  trellivo::testing::Log_capture std_log;
  Kept_activities store;
  std::atomic<std::int64_t> watermark{0};
  std::atomic<std::int64_t> now{1'700'000'000};
  std::chrono::milliseconds reply_limit = 2000ms;
  Durable_files* files = &system_files();
  Task_group tasks;
  std::unique_ptr<Server_link> link;

 private:
  fs::path data_;
};

}  // namespace trellivo::link::testing
