#pragma once
// Start-up of the tray program: entry, onReady, continue_start and the poller.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/logger.h"
#include "trellivo/platform/files.h"
#include "trellivo/platform/process.h"
#include "trellivo/shell/folders.h"
#include "trellivo/shell/instance_guard.h"
#include "trellivo/shell/lifecycle.h"
#include "trellivo/shell/poller.h"
#include "trellivo/shell/translations.h"

namespace trellivo {

class Tray;

// What start-up calls in the other subsystems.
struct Startup_parts {
  std::function<void()> build_menu;  // runs on the menu task
  std::function<void()> load_session;  // reads the saved session; does not connect
  std::function<void()> get_or_create_unsent_activity_file;
  std::function<std::expected<void, Error>()> get_activities_from_unsent_file;
  std::function<void()> connect_saved_session;  // connects when a saved session has an id
  std::function<void(std::string_view probe_output)> process_win_info;
  // At each poll, before the probe runs: false skips the sample (the user is away).
  std::function<bool()> before_sample;
  // At a stop request, before saving: keeps the activity in progress like a finished one.
  std::function<void()> finish_activity_in_progress;
  std::function<void()> save_unsent_activities_to_file;
  std::function<void()> run_FE;
  // A thread of start-up failed in a way nothing smaller repairs: the program starts afresh (the
  // stop path keeps the activity in progress).
  std::function<void()> restart_program;
};

// How start-up reaches the system.
struct Startup_platform {
  Tray& tray;
  Lifecycle& life;
  // Runs a companion program within the limits and captures its output.
  std::function<std::expected<std::string, Error>(const std::string& program, const Run_limits& limits)> run_program;
  std::function<std::expected<std::string, Error>(const std::string& path)> read_file;
  std::function<bool(const std::string& path)> is_folder = trellivo::is_folder;
  std::chrono::nanoseconds poll_period = std::chrono::seconds(1);
  Instance_guard_ports instance_guard = {
      .try_lock = try_lock_folder,
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
};

inline constexpr std::string_view client_version_text = "v1.3.1.10";

class Startup {
 public:
  Startup(Logger& log, Translations& translations, Startup_platform platform, Startup_parts parts);

  // Resolves the folders, stops with status 1 when their data folder does not exist (nothing is
  // installed there), takes the data folder's lock (a second instance exits with status 0) and
  // runs the tray on the calling thread; returns when the tray ends.
  void entry(const Env& env, const Folder_rules& rules);

  void onReady();
  void onExit();
  void continue_start();

  const Folders& folders() const { return folders_; }
  const std::string& hardware_id() const { return hardware_id_; }

 private:
  bool take_instance_lock(const Env& env);
  std::string program_path(std::string_view name) const;
  void ready_steps();
  void poll_once();
  void poll_guarded();
  void stop_polling();
  void restart();

  Logger& log_;
  Translations& translations_;
  Startup_platform platform_;
  Startup_parts parts_;
  Folders folders_;
  std::string hardware_id_;
  // Requested with the poller's stop: a probe still running is ended rather than waited for.
  std::stop_source probe_stop_;
  std::unique_ptr<Poller> poller_;
  std::unique_ptr<Ticker> ticker_;
  std::unique_ptr<Folder_lock> instance_lock_;
};

}  // namespace trellivo
