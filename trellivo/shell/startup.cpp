#include "trellivo/shell/startup.h"

#include <thread>

#include "trellivo/platform/tray.h"
#include "trellivo/shell/hardware_id.h"
#include "base/thread_guard.h"

namespace trellivo {

Startup::Startup(Logger& log, Translations& translations, Startup_platform platform, Startup_parts parts)
    : log_(log), translations_(translations), platform_(std::move(platform)), parts_(std::move(parts)) {}

void Startup::entry(const Env& env, const Folder_rules& rules) {
  if (is_test_mode(env)) log_.Info("Starting in test environment.");
  const auto folders = resolve_folders(env, rules);
  if (!folders) log_.Fatal("wrong folder: windows");
  folders_ = *folders;
  log_.Info("Starting Trellivo ", client_version_text);
  // Before the lock, whose error would only name its file: nothing here was ever installed.
  if (!platform_.is_folder(folders_.data_path)) log_.Fatal(missing_installation_text(folders_));
  if (!take_instance_lock(env)) return;
  run_guarded(
      log_, "tray", [this] { platform_.tray.run([this] { onReady(); }, [this] { onExit(); }); },
      [this] { restart(); });
}

void Startup::restart() {
  if (parts_.restart_program) parts_.restart_program();
}

// Two programs on one data folder would both track and both write "activities.bin".
bool Startup::take_instance_lock(const Env& env) {
  const bool restarted = !env(restart_variable).empty();
  auto lock = trellivo::take_instance_lock(folders_.data_path, restarted, platform_.instance_guard);
  if (!lock) {
    // Without a usable data folder nothing is written there; start-up reports what is missing.
    log_.Error("Failed to lock the data folder: ", lock.error());
    return true;
  }
  if (!*lock) {
    log_.Info("Trellivo is already running with the data folder ", folders_.data_path, ": exiting");
    platform_.life.exit_process(0);
    return false;
  }
  instance_lock_ = std::move(*lock);
  return true;
}

// The start-up task: it ends in the front end, which serves for the rest of the process.
void Startup::onReady() {
  run_guarded(log_, "start-up", [this] { ready_steps(); }, [this] { restart(); });
}

void Startup::ready_steps() {
  translations_.reset();
  const auto text = platform_.read_file(folders_.data_path + "Translations.json");
  if (!text) {
    log_.Error(text.error());
    return;
  }
  const auto merged = translations_.merge_json(*text, [this](std::string_view language) {
    log_.Error("Translations.json: ignoring unsupported language \"", language, "\"");
  });
  if (!merged) {
    log_.Error(merged.error());
    return;
  }
  const auto icon = platform_.read_file(folders_.www_path + "favicon.ico");
  if (!icon) {
    log_.Error(icon.error());
    return;
  }
  platform_.tray.set_icon(std::span(reinterpret_cast<const std::uint8_t*>(icon->data()), icon->size()));
  platform_.tray.set_tooltip("Trellivo");
  if (parts_.build_menu) {
    std::thread([this] { run_guarded(log_, "menu", parts_.build_menu, [this] { restart(); }); }).detach();
  }
  continue_start();
}

void Startup::onExit() { platform_.life.exit_process(0); }

std::string Startup::program_path(std::string_view name) const {
  return folders_.global_path + "/bin/" + std::string(name);
}

void Startup::continue_start() {
  log_.Debug("Debug log");
  log_.Info("Info log");
  log_.Error("Error log");
  log_.Alert("Alert log");

  const auto tag = platform_.run_program(program_path("machine-tag"), Run_limits{});
  if (!tag) log_.Fatal(tag.error());
  if (tag->empty()) log_.Fatal("machine-tag printed no hardware id");
  hardware_id_ = hardware_id_from_output(*tag);

  parts_.load_session();
  parts_.get_or_create_unsent_activity_file();
  if (const auto loaded = parts_.get_activities_from_unsent_file(); !loaded) {
    std_logger().Fatal("Failed to fetch unsent activities:", loaded.error());
  }
  // Only now: a connection resends the outstanding activities, so they must be loaded first.
  parts_.connect_saved_session();

  const auto first = platform_.run_program(program_path("focus-probe"), Run_limits{});
  if (!first) {
    bare_println("error:", first.error());
    log_.Fatal(first.error());
  }
  parts_.process_win_info(*first);

  poller_ = std::make_unique<Poller>([this] { poll_guarded(); }, [this] { stop_polling(); },
                                     [this] { probe_stop_.request_stop(); });
  ticker_ = std::make_unique<Ticker>(platform_.poll_period, [this] { poller_->fire_tick(); });
  platform_.life.attach_poller(poller_.get());
  std::thread([this] { poller_->run(); }).detach();

  parts_.run_FE();
}

void Startup::poll_once() {
  if (parts_.before_sample && !parts_.before_sample()) return;
  Run_limits limits;
  limits.stop = probe_stop_.get_token();
  const auto output = platform_.run_program(program_path("focus-probe"), limits);
  if (!output) {
    // A run ended by the stop request is no failure of the probe.
    if (!probe_stop_.stop_requested()) log_.Error(output.error());
    return;
  }
  parts_.process_win_info(*output);
}

// One poll that throws is logged and the next tick polls again: restarting from the poller's own
// thread could not wait for its stop, which keeps the activity in progress.
void Startup::poll_guarded() {
  run_guarded(log_, "poller", [this] { poll_once(); });
}

void Startup::stop_polling() {
  log_.Info("Stopping");
  // Each step on its own: a failure to finish the activity in progress must not stop the save.
  if (parts_.finish_activity_in_progress) run_guarded(log_, "stop", parts_.finish_activity_in_progress);
  run_guarded(log_, "stop", parts_.save_unsent_activities_to_file);
  ticker_->stop();
}

}  // namespace trellivo
