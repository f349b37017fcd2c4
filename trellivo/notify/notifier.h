#pragma once
// Desktop notifications: one call shows one notification and reports whether it could be shown.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace trellivo {

// One button of a notification; "protocol" buttons open the address in Arguments.
struct Toast_action {
  std::string Type;
  std::string Label;
  std::string Arguments;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Blocks the caller until the notification was handed to the desktop (or failed).
  virtual std::expected<void, Error> Notify(const std::string& title, const std::string& message,
                                            const std::string& appIcon,
                                            const std::vector<Toast_action>& actions) = 0;
};

}  // namespace trellivo
