// Going offline: the streams are closed and the program restarts, so that every connection is
// made by a fresh process.
#include "trellivo/link/server_link.h"

namespace trellivo::link {

void Server_link::disconnect() { go_offline_and_restart(false); }

void Server_link::restart_after_fault() { go_offline_and_restart(true); }

void Server_link::go_offline_and_restart(bool even_offline) {
  std::unique_lock lock(connecting_mutex_);
  if ((is_offline_ && !even_offline) || is_disconnecting_ || stopping_) return;
  is_disconnecting_ = true;
  Logger& log = ports_.log;
  log.Info("Disconnecting.");
  if (ports_.menu.enable_online_items) ports_.menu.enable_online_items(false);
  for (auto& stream : streams_) {
    if (stream) stream->close();
    stream.reset();
  }
  if (connection_) connection_->close();
  log.Info("Switching to offline mode.");
  is_disconnecting_ = false;
  is_offline_ = true;
  if (ports_.menu.set_connected_title) ports_.menu.set_connected_title("Offline");
  std::function<void()> close_listener;
  {
    std::lock_guard session_lock(session_mutex_);
    close_listener = close_listener_;
  }
  if (close_listener) close_listener();
  if (ports_.menu.set_connected_title) ports_.menu.set_connected_title("Restarting...");

  const auto path = ports_.process.executable_path();
  if (!path) ports_.std_log.Fatalf("Failed to get executable path: %v", path.error());
  // The pacing state tells the next process how soon it may dial.
  const std::vector<Env_var> env{{std::string(restart_state_variable), restart_state(pacing_)}};
  if (const auto started = ports_.process.start(*path, env); !started) {
    ports_.std_log.Fatalf("Failed to restart: %v", started.error());
  }
  ports_.std_log.Println("Restarting...");
  // The lock stays held: nothing more is written to the streams before the process ends.
  ports_.process.exit(0);
}

}  // namespace trellivo::link
