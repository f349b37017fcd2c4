#pragma once
// The notifier of the platform being built, and its start-up step.
#include <functional>
#include <memory>
#include <string>

#include "base/logger.h"
#include "trellivo/notify/notifier.h"

namespace trellivo {

// Run first thing in main, before any other part of the program. Windows: the version check
// (a major version other than 10 is fatal) and the toast template. Linux: nothing to check.
void prepare_notifications(Logger& log);

struct Notifier_parts {
  // Opens an address in the user's browser; the Linux notifications' "protocol" buttons call it.
  // Windows opens those addresses itself.
  std::function<void(const std::string& url)> open_address;
};

std::unique_ptr<Notifier> make_platform_notifier(Notifier_parts parts);

}  // namespace trellivo
