// The tray program: initialisation, then the start-up entry on the main thread.
#include <chrono>
#include <iostream>
#include <thread>

#include "base/logger.h"
#include "categories/categories.h"
#include "trellivo/frontend/frontend.h"
#include "trellivo/link/dialer.h"
#include "trellivo/link/server_link.h"
#include "trellivo/menu/browser.h"
#include "trellivo/menu/menu.h"
#include "trellivo/menu/web_address.h"
#include "trellivo/notify/platform_notifier.h"
#include "trellivo/platform/environment.h"
#include "trellivo/platform/exit_signals.h"
#include "trellivo/platform/files.h"
#include "trellivo/platform/idle_time.h"
#include "trellivo/platform/process.h"
#include "trellivo/platform/tray.h"
#include "trellivo/platform/window_feed.h"
#include "trellivo/record/local_record.h"
#include "trellivo/shell/command_line.h"
#include "trellivo/shell/lifecycle.h"
#include "trellivo/shell/startup.h"
#include "trellivo/shell/translations.h"
#include "trellivo/tracking/away_watch.h"
#include "trellivo/tracking/monitored_apps.h"
#include "trellivo/tracking/monitored_apps_file.h"
#include "trellivo/tracking/tracker.h"
#include "trellivo/tracking/tracking_pause.h"
#include "trellivo/tracking/unsent_activities.h"

int main(int argc, char** argv) {
  using namespace trellivo;
  if (const auto status = answer_command_line(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr)) {
    return *status;
  }
  Logger& log = logger();
  prepare_notifications(log);
  static Translations translations;
  // Before any other thread starts: the signal mask is inherited.
  on_exit_request([] { lifecycle().exit_process(0); });

  auto desktop_tray = make_desktop_tray();
  if (!desktop_tray) log.Info("Running without a tray icon: ", desktop_tray.error());
  auto tray = desktop_tray ? std::move(*desktop_tray) : make_headless_tray();
  static Tray* the_tray = tray.get();
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  static Bounded_queue<QARTA::Window_info> act_stream_writes(1000);
  static Bounded_queue<TRVX::Apps_list> apps_stream_writes(100);
  static Bounded_queue<TRVX::Doc> docs_stream_writes(100);
  static Bounded_queue<TRVX::Favorite> favs_stream_writes(100);
  static Bounded_queue<TRVX::Notification> notifs_stream_writes(100);
  static Bounded_queue<TRVX::Project> tasks_stream_writes(100);
  // The session's Last_act_update_tstp, shared by the link and the unsent-activity store.
  static std::atomic<std::int64_t> last_act_update_tstp{0};
  static link::Server_link* server_link = nullptr;
  static Tracking_pause* tracking_pause = nullptr;

  // Never destroyed: its tasks run until the process exits.
  static Tray_menu& menu = *new Tray_menu(Menu_parts{
      .tray = *tray,
      .translations = translations,
      .log = log,
      .life = lifecycle(),
      .notifs_stream_writes = notifs_stream_writes,
      .now_s = now,
      .open_browser =
          [](const std::string& url) {
            return openBrowser(url, Browser_platform{.get_env = get_env, .run_program = run_and_wait});
          },
      .target_server = [] { return server_link->target_server(); },
      .category_names = Known_prog_cat_list,
      .set_paused = [](bool paused) { tracking_pause->set_paused(paused); },
  });
  static Monitored_apps monitored_apps(
      log, [](const std::vector<std::optional<TRVX::App_info>>& list) { menu.refresh_categories(list); });
  // Made once the folders are known; the stop path can only run after that.
  static std::unique_ptr<Unsent_activities> unsent;
  static std::unique_ptr<record::Local_record> local_record;
  static std::unique_ptr<Monitored_apps_file> kept_apps_list;
  static Startup* started = nullptr;

  static Notifier& notifier = *make_platform_notifier(Notifier_parts{
                                   .open_address =
                                       [](const std::string& url) {
                                         // Never waits: the button is pressed on the tray's own thread.
                                         (void)openBrowser(url, Browser_platform{
                                                                    .get_env = get_env,
                                                                    .run_program =
                                                                        [](const std::string& program,
                                                                           const std::vector<std::string>& args) {
                                                                          return start_detached(program, args);
                                                                        },
                                                                });
                                       },
                               }).release();
  server_link = new link::Server_link(link::Link_ports{
      .queues = {act_stream_writes, apps_stream_writes, docs_stream_writes, favs_stream_writes, notifs_stream_writes,
                 tasks_stream_writes},
      .menu =
          {
              .set_connected_title =
                  [](const std::string& title) { the_tray->set_title(menu.items().mConnected, title); },
              .enable_online_items =
                  [](bool enabled) {
                    const auto& m = menu.items();
                    for (const auto& item : {m.mBefore, m.mNow, m.mTasks}) the_tray->set_enabled(item, enabled);
                  },
              .rebuild_menu = [] { menu.rebuild_menu(); },
              .update_working_on_menu = [](const TRVX::Event& event) { menu.update_working_on_menu(event); },
              .add_fav = [](const TRVX::Favorite& fav) { menu.add_fav(fav); },
              .add_task = [](const TRVX::Project& task) { menu.add_task(task); },
              .udpate_monitored_apps =
                  [](const TRVX::Apps_list& apps) {
                    monitored_apps.udpate_monitored_apps(&apps);
                    kept_apps_list->save(apps);
                  },
          },
      .store =
          {
              .unsent_after = [](std::uint64_t after) { return unsent->unsent_after(after); },
              .confirm =
                  [](std::int64_t watermark, bool durable) {
                    unsent->confirm(watermark, durable);
                    local_record->confirm(watermark);
                  },
              .written = [](const QARTA::Window_info& activity) { local_record->written(activity); },
          },
      .process =
          {
              .executable_path = [] { return executable_path(); },
              .start =
                  [](const std::string& program, const std::vector<Env_var>& env) {
                    // A restart after a lost connection keeps the user's pause.
                    auto with_pause = env;
                    with_pause.push_back({std::string(paused_since_variable),
                                          paused_since_text(tracking_pause->paused_since())});
                    return start_detached(program, {}, with_pause);
                  },
              .exit = [](int status) { lifecycle().exit_process(status); },
          },
      .dialer = *link::make_server_dialer().release(),
      .notifier = notifier,
      .translations = translations,
      .log = log,
      .std_log = std_logger(),
      .watermark = last_act_update_tstp,
      .now_s = now,
      .get_env = [](std::string_view name) { return get_env(name); },
      .update_address = "https://" + std::string(default_web_app_host) + "/download",
  });
  server_link->start_sending_tasks();

  static Tracker tracker(Tracker_ports{
      .act_stream_writes = act_stream_writes,
      .docs_stream_writes = docs_stream_writes,
      .now = now,
      .is_offline = [] { return server_link->is_offline(); },
      .reconnect = [] { server_link->request_reconnect(); },
      .is_a_monitored_app = [](const QARTA::Window_info& w) { return monitored_apps.is_a_monitored_app(w); },
      .log = log,
      // request_reconnect starts its own task and drops a request while one is under way.
      .start_task = [](std::function<void()> job) { job(); },
      .write_ahead =
          [](const QARTA::Window_info& activity) {
            unsent->add_outstanding_activity(activity);
            local_record->keep(activity);
          },
      .monitored_generation = [] { return monitored_apps.generation(); },
  });
  // Before the first sample: on some desktops the probe sees only what this program relays.
  static const auto window_feed = start_window_feed();
  if (!window_feed) {
    log.Error("The probe cannot see the foreground window: ", window_feed.error().text);
  } else if (*window_feed) {
    log.Info("Foreground window from ", (*window_feed)->source());
  }
  const auto away_limit = away_limit_from_env(get_env(away_seconds_variable), log);
  static std::unique_ptr<Idle_time> idle_time = open_idle_time(away_limit, make_idle_time, log);
  static Away_watch away_watch(Away_watch_ports{
      .tracker = tracker,
      .read_idle = idle_time ? std::function([] { return idle_time->read(); }) : nullptr,
      .wall_now =
          [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
          },
      .steady_now =
          [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
          },
      .away_limit = away_limit,
      .log = log,
      .untracked =
          [](std::int64_t start_s, std::int64_t end_s) {
            local_record->note_gap(
                dayview::Day_gap{.start_s = start_s, .end_s = end_s, .kind = dayview::Day_gap::Kind::away});
          },
  });
  tracking_pause = new Tracking_pause(
      Tracking_pause_ports{
          .now = now,
          .break_off = [](std::int64_t end) { tracker.break_off(end); },
          .watch = [] { return away_watch.before_sample(); },
          .watch_afresh = [] { away_watch.start_afresh(); },
          .show = [](bool paused) { menu.show_paused(paused); },
          // A pause can end before start-up has opened the record: that stretch is not kept.
          .note_gap =
              [](const dayview::Day_gap& gap) {
                if (local_record) local_record->note_gap(gap);
              },
          .log = log,
      },
      inherited_pause(get_env(paused_since_variable), now(), log));

  Startup_parts parts{
      .build_menu = [] { menu.build_menu(); },
      .load_session =
          [now] {
            const Folders& folders = started->folders();
            server_link->set_installation(link::Link_installation{
                .data_path = folders.data_path,
                .install_path = folders.global_path,
                .hardware_id = started->hardware_id(),
            });
            server_link->load_session();
            // Before the first sample and before any connection: the list the last run received
            // is in force until the server sends one.
            kept_apps_list = std::make_unique<Monitored_apps_file>(Monitored_apps_file_ports{
                .data_path = folders.data_path,
                .path = monitored_apps_file_name(folders.data_path, get_env("TRV_server")),
                .log = logger(),
                .now = now,
            });
            if (const auto kept = kept_apps_list->load()) monitored_apps.udpate_monitored_apps(&*kept);
          },
      .get_or_create_unsent_activity_file =
          [&] {
            local_record = std::make_unique<record::Local_record>(record::Local_record_ports{
                .log = log,
                .now = now,
                .open_store =
                    [&log, now] {
                      return record::open_record_store(
                          record::Record_place{.data_path = started->folders().data_path, .now = now, .log = log});
                    },
            });
            unsent = std::make_unique<Unsent_activities>(Unsent_activities_ports{
                .data_path = started->folders().data_path,
                .watermark = last_act_update_tstp,
                .now = now,
                .log = log,
            });
            (void)unsent->get_or_create_unsent_activity_file();
          },
      .get_activities_from_unsent_file =
          [] {
            auto loaded = unsent->get_activities_from_unsent_file();
            // Those a stop left only in the unsent file; the record keeps each activity once.
            local_record->keep_all(unsent->activities());
            return loaded;
          },
      .connect_saved_session = [] { server_link->connect_saved_session(); },
      .process_win_info = [](std::string_view output) { tracker.process_win_info(output); },
      .before_sample = [] { return tracking_pause->before_sample(); },
      .finish_activity_in_progress =
          [] {
            // A stop right after a sleep, away or a pause: the activity ends where those rules end it.
            tracking_pause->at_stop();
            if (auto finished = tracker.finish_at_stop()) {
              local_record->keep(*finished);
              unsent->add_outstanding_activity(std::move(*finished));
            }
            (void)local_record->flush(record::stop_flush_limit);
          },
      .save_unsent_activities_to_file = [] { unsent->save_unsent_activities_to_file(); },
      .run_FE =
          [&log, now] {
            run_FE(Frontend_ports{
                .read_session =
                    [] {
                      return Session_view{.Server = server_link->session_server(), .Id = server_link->session_id()};
                    },
                .set_session = [](const std::string& server,
                                  std::uint64_t id) { server_link->set_session_login(server, id); },
                .reconnect = [] { return server_link->reconnect(); },
                .register_listener_close =
                    [](std::function<void()> close) { server_link->set_listener_close(std::move(close)); },
                .web_app_address = [] { return web_app_address(server_link->target_server(), app_path); },
                .www_path = started->folders().www_path,
                .log = log,
                // The local record's activities and gaps, with the program's state.
                .read_day =
                    [](std::int64_t start_s, std::int64_t end_s) {
                      dayview::Day_record day = local_record->read_day(start_s, end_s);
                      day.state = dayview::Program_state{.online = !server_link->is_offline(),
                                                         .paused_since = tracking_pause->paused_since(),
                                                         .waiting = local_record->waiting()};
                      return day;
                    },
                .set_paused = [](bool paused) { tracking_pause->set_paused(paused); },
                .now = now,
            });
          },
      .restart_program = [] { server_link->restart_after_fault(); },
  };
  Startup_platform platform{
      .tray = *tray,
      .life = lifecycle(),
      .run_program = [](const std::string& program, const Run_limits& limits) { return run_capture(program, {}, limits); },
      .read_file = [](const std::string& path) { return read_whole_file(path); },
  };
  Startup startup(log, translations, std::move(platform), std::move(parts));
  started = &startup;
  startup.entry([](std::string_view name) { return get_env(name); }, native_folder_rules());
  return 0;
}
