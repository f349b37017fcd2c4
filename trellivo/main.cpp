// The tray program: initialisation, then the start-up entry on the main thread.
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

  auto tray = make_headless_tray();
  Startup_parts parts{
      .build_menu = {},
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
