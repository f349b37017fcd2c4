// The tray program: initialisation, then the start-up entry on the main thread.
#include <ctime>

#include "trellivo/menu/browser.h"
#include "trellivo/menu/menu.h"
#include "trellivo/platform/environment.h"
#include "trellivo/platform/exit_signals.h"
#include "trellivo/platform/files.h"
#include "trellivo/platform/process.h"
#include "trellivo/platform/tray.h"
#include "trellivo/shell/lifecycle.h"
#include "trellivo/shell/logger.h"
#include "trellivo/shell/startup.h"
#include "trellivo/shell/translations.h"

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
  static Bounded_queue<TRVX::Notification> notifs_stream_writes(100);
  // Never destroyed: its tasks run until the process exits.
  auto& menu = *new Tray_menu(Menu_parts{
      .tray = *tray,
      .translations = translations,
      .log = log,
      .life = lifecycle(),
      .notifs_stream_writes = notifs_stream_writes,
      .now_s = [] { return static_cast<std::int64_t>(std::time(nullptr)); },
      .open_browser =
          [](const std::string& url) {
            return openBrowser(url, Browser_platform{.get_env = get_env, .run_program = run_and_wait});
          },
      .target_server = [] { return std::string(); },
      .category_names = {},
  });
  Startup_parts parts{
      .build_menu = [&menu] { menu.build_menu(); },
      .load_session = [] {},
      .get_or_create_unsent_activity_file = [] {},
      .get_activities_from_unsent_file = []() -> std::expected<void, Error> { return {}; },
      .connect_saved_session = [] {},
      .process_win_info = [](std::string_view) {},
      .save_unsent_activities_to_file = [] {},
      .run_FE = [] {},
  };
  Startup_platform platform{
      .tray = *tray,
      .life = lifecycle(),
      .run_program = [](const std::string& program) { return run_capture(program); },
      .read_file = [](const std::string& path) { return read_whole_file(path); },
  };
  Startup startup(log, translations, std::move(platform), std::move(parts));
  startup.entry([](std::string_view name) { return get_env(name); }, native_folder_rules());
  return 0;
}
