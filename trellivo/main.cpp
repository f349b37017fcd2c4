// The tray program: initialisation, then the start-up entry on the main thread.
#include <chrono>
#include <thread>

#include "trellivo/frontend/frontend.h"
#include "trellivo/menu/browser.h"
#include "trellivo/menu/menu.h"
#include "trellivo/menu/web_address.h"
#include "trellivo/platform/environment.h"
#include "trellivo/platform/exit_signals.h"
#include "trellivo/platform/files.h"
#include "trellivo/platform/process.h"
#include "trellivo/platform/tray.h"
#include "trellivo/shell/lifecycle.h"
#include "trellivo/shell/logger.h"
#include "trellivo/shell/startup.h"
#include "trellivo/shell/translations.h"
#include "trellivo/tracking/categories.h"
#include "trellivo/tracking/monitored_apps.h"
#include "trellivo/tracking/tracker.h"
#include "trellivo/tracking/unsent_activities.h"

int main() {
  using namespace trellivo;
  Logger& log = logger();
  static Translations translations;
  // Before any other thread starts: the signal mask is inherited.
  on_exit_request([] { lifecycle().exit_process(0); });

  auto tray = make_desktop_tray();
  if (!tray) {
    log.Info("No desktop session: running without a tray icon");
    tray = make_headless_tray();
  }
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  static Bounded_queue<TRVX::Notification> notifs_stream_writes(100);
  // Offline, the notifications' sender drops what it takes, as it does while the link is down;
  // without it a pick in the menu would wait for room once the queue is full.
  std::thread([] {
    for (;;) notifs_stream_writes.take();
  }).detach();
  // Never destroyed: its tasks run until the process exits.
  auto& menu = *new Tray_menu(Menu_parts{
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
      .target_server = [] { return std::string(); },
      .category_names = Known_prog_cat_list,
  });
  static Bounded_queue<QARTA::Window_info> act_stream_writes(1000);
  static Bounded_queue<TRVX::Doc> docs_stream_writes(100);
  static std::atomic<bool> is_offline{true};
  static std::atomic<std::int64_t> last_act_update_tstp{0};
  static Monitored_apps monitored_apps(
      log, [m = &menu](const std::vector<std::optional<TRVX::App_info>>& list) { m->refresh_categories(list); });
  static Tracker tracker(Tracker_ports{
      .act_stream_writes = act_stream_writes,
      .docs_stream_writes = docs_stream_writes,
      .now = now,
      .is_offline = [] { return is_offline.load(); },
      .reconnect = [] {},
      .is_a_monitored_app = [](const QARTA::Window_info& w) { return monitored_apps.is_a_monitored_app(w); },
      .log = log,
  });
  // Made once the folders are known; the stop path can only run after that.
  static std::unique_ptr<Unsent_activities> unsent;
  static Startup* started = nullptr;
  // The program has no server link yet, so it is always offline: the activity queue's sender
  // keeps every finished activity as outstanding (written through to "activities.bin"). The
  // tracker produces only after the store exists, and the queue orders the two.
  std::thread([] {
    for (;;) unsent->add_outstanding_activity(act_stream_writes.take());
  }).detach();

  Startup_parts parts{
      .build_menu = [&menu] { menu.build_menu(); },
      .load_session = [] {},
      .get_or_create_unsent_activity_file =
          [&] {
            unsent = std::make_unique<Unsent_activities>(Unsent_activities_ports{
                .data_path = started->folders().data_path,
                .watermark = last_act_update_tstp,
                .act_stream_writes = act_stream_writes,
                .now = now,
                .log = log,
            });
            (void)unsent->get_or_create_unsent_activity_file();
          },
      .get_activities_from_unsent_file = [] { return unsent->get_activities_from_unsent_file(); },
      .connect_saved_session = [] {},
      .process_win_info = [](std::string_view output) { tracker.process_win_info(output); },
      .save_unsent_activities_to_file = [] { unsent->save_unsent_activities_to_file(); },
      // Stand-ins until the connection manager is wired: no session, and no connection.
      .run_FE =
          [&log] {
            run_FE(Frontend_ports{
                .read_session = [] { return Session_view{}; },
                .set_session = [](const std::string&, std::uint64_t) {},
                .reconnect = [] { return false; },
                .register_listener_close = [](std::function<void()>) {},
                .web_app_address = [] { return web_app_address("", app_path); },
                .www_path = started->folders().www_path,
                .log = log,
            });
          },
  };
  Startup_platform platform{
      .tray = *tray,
      .life = lifecycle(),
      .run_program = [](const std::string& program) { return run_capture(program); },
      .read_file = [](const std::string& path) { return read_whole_file(path); },
  };
  Startup startup(log, translations, std::move(platform), std::move(parts));
  started = &startup;
  startup.entry([](std::string_view name) { return get_env(name); }, native_folder_rules());
  return 0;
}
