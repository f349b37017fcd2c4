#include "trellivo/shell/instance_guard.h"

namespace trellivo {

std::expected<std::unique_ptr<Folder_lock>, Error> take_instance_lock(const std::string& data_path, bool restarted,
                                                                      const Instance_guard_ports& ports) {
  auto lock = ports.try_lock(data_path);
  // The predecessor of a restart exits right after starting this process.
  for (auto waited = std::chrono::milliseconds(0); restarted && lock && !*lock && waited < ports.restart_wait;
       waited += ports.retry_every) {
    ports.sleep(ports.retry_every);
    lock = ports.try_lock(data_path);
  }
  return lock;
}

}  // namespace trellivo
