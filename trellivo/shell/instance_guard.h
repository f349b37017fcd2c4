#pragma once
// The single-instance guard of start-up: the data folder's lock, taken at once, or, by a process
// that a restart started, within a few seconds while its predecessor ends.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/instance_lock.h"

namespace trellivo {

// Set by the link's restart for the process it starts (its value is the link's own state).
inline constexpr const char* restart_variable = "TRELLIVO_RESTART_STATE";

using Try_lock_folder = std::function<std::expected<std::unique_ptr<Folder_lock>, Error>(const std::string& folder)>;

struct Instance_guard_ports {
  Try_lock_folder try_lock;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds restart_wait = std::chrono::seconds(5);
  std::chrono::milliseconds retry_every = std::chrono::milliseconds(100);
};

// The lock, null when another process keeps it, or the error that kept it from being tried.
std::expected<std::unique_ptr<Folder_lock>, Error> take_instance_lock(const std::string& data_path, bool restarted,
                                                                      const Instance_guard_ports& ports);

}  // namespace trellivo
